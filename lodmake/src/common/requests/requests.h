// Requests collected by name while the command line is scanned: alignment
// overrides (-a) and export requests (-e). They are kept in run.requests.
#pragma once

namespace lodmake {

struct Run;
struct InputImage;

void add_alignment_override(Run& run, const char* param);
void add_export_request(Run& run, const char* param);
// Gives each emitted section named by an override its alignment.
void apply_alignment_overrides(Run& run, InputImage& image);

}  // namespace lodmake
