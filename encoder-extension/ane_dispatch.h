// ane_dispatch.h: what the external encoder relies on of the dispatch
// library libane_e5rt_dispatch, which is loaded at run time by path and never
// linked. These are the five entry points looked up by name; the types below
// are how they are called.
//
// Contract relied on:
// - compile returns a program handle, or null on failure. The names and size
//   arrays are read during the call only.
// - set_input_fp16 copies `count` half-precision values into the named input
//   before it returns.
// - execute runs the program to completion before it returns.
// - get_output_fp16 fills `values` with `count` values of the named output.
// - release frees the program; it is called once per handle.
// The int results of set_input, execute and get_output are not examined.
// A program is used from one thread at a time; different programs may be
// used from different threads at once.

#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void* (*ane_e5rt_program_compile_fn)(
    const char* program_path, const char* cache_path, int option,
    const char* const* input_names, const size_t* input_bytes, int n_inputs,
    const char* const* output_names, const size_t* output_bytes, int n_outputs);

typedef int (*ane_e5rt_program_set_input_fp16_fn)(void* program, const char* port,
                                                  const uint16_t* values, size_t count);

typedef int (*ane_e5rt_program_execute_fn)(void* program);

typedef int (*ane_e5rt_program_get_output_fp16_fn)(void* program, const char* port,
                                                   uint16_t* values, size_t count);

typedef void (*ane_e5rt_program_release_fn)(void* program);

}  // extern "C"
