// Rows of cells printed in columns as they are made. A column is as wide as
// its widest cell, and at least as wide as its minimum, which the tables
// set to the widest value the field can hold in a well-formed module, so
// that a wide number moves no column; only a wide name widens its column.
// The widths are found first (fit), from the cells or from what the cells
// can hold, then the rows are printed one by one.
#pragma once

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace loddump {

struct Column {
  std::string heading;
  bool right_aligned = false;
  std::size_t min_width = 0;
};

class Table {
 public:
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {
    for (const Column& c : columns_) width_.push_back(std::max(c.min_width, c.heading.size()));
  }

  // Widens `column` to hold a cell of `width` characters.
  void fit(std::size_t column, std::size_t width) {
    if (column < width_.size()) width_[column] = std::max(width_[column], width);
  }
  void fit(std::initializer_list<std::string_view> row) {
    std::size_t c = 0;
    for (std::string_view cell : row) fit(c++, cell.size());
  }

  // The headings, unless every heading is empty.
  void print_heading(std::FILE* out) {
    bool any_heading = false;
    for (const Column& c : columns_) any_heading = any_heading || !c.heading.empty();
    if (!any_heading) return;
    std::vector<std::string_view> headings;
    for (const Column& c : columns_) headings.push_back(c.heading);
    print_cells(out, headings);
  }

  void print_row(std::FILE* out, std::initializer_list<std::string_view> row) {
    print_cells(out, std::vector<std::string_view>(row));
  }

  // A table is printed in two passes over its rows: the first (`pass` 0)
  // sizes the columns, the second prints.
  void put(int pass, std::FILE* out, std::initializer_list<std::string_view> row) {
    pass == 0 ? fit(row) : print_row(out, row);
  }

 private:
  void print_cells(std::FILE* out, const std::vector<std::string_view>& row) {
    line_.clear();
    for (std::size_t c = 0; c < row.size() && c < width_.size(); ++c) {
      const std::size_t pad = width_[c] - std::min(width_[c], row[c].size());
      line_ += "  ";
      if (columns_[c].right_aligned) {
        line_.append(pad, ' ');
        line_ += row[c];
      } else {
        line_ += row[c];
        if (c + 1 < row.size()) line_.append(pad, ' ');
      }
    }
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out);
  }

  std::vector<Column> columns_;
  std::vector<std::size_t> width_;
  std::string line_;  // the row being printed, kept for its buffer
};

}  // namespace loddump
