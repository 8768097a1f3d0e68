// Requests collected by name while the command line is scanned: alignment
// overrides (-a) and export requests (-e).
#pragma once

#include "kel/kel_list.h"

struct InputImage;
struct ModuleImage;

extern kel::NamedRegistry* alignment_overrides;
extern kel::NamedRegistry* export_requests;
extern int export_count;

void add_alignment_override(const char* param);
void add_export_request(const char* param);
void apply_alignment_overrides(InputImage& image, ModuleImage& module);

// Empties both registries (for embeddings that convert more than once).
void reset_requests();
