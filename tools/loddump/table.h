// Rows of cells printed in columns. A column is as wide as its widest cell,
// and at least as wide as its minimum, which the tables set to the widest
// value the field can hold in a well-formed module, so that a wide number
// moves no column; only a wide name widens its column.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace loddump {

struct Column {
  std::string heading;
  bool right_aligned = false;
  std::size_t min_width = 0;
};

class Table {
 public:
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  void print(std::FILE* out) const {
    std::vector<std::size_t> width;
    for (const Column& c : columns_) width.push_back(std::max(c.min_width, c.heading.size()));
    for (const auto& row : rows_) {
      for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) {
        width[c] = std::max(width[c], row[c].size());
      }
    }
    std::vector<std::string> headings;
    bool any_heading = false;
    for (const Column& c : columns_) {
      headings.push_back(c.heading);
      any_heading = any_heading || !c.heading.empty();
    }
    if (any_heading) print_row(out, headings, width);
    for (const auto& row : rows_) print_row(out, row, width);
  }

 private:
  void print_row(std::FILE* out, const std::vector<std::string>& row,
                 const std::vector<std::size_t>& width) const {
    std::string line;
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) {
      const std::string pad(width[c] - row[c].size(), ' ');
      line += "  ";
      if (columns_[c].right_aligned) {
        line += pad + row[c];
      } else {
        line += row[c];
        if (c + 1 < row.size()) line += pad;
      }
    }
    std::fprintf(out, "%s\n", line.c_str());
  }

  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace loddump
