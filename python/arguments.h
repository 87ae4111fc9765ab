// arguments.h - the Python module's arguments as the model takes them.
//
// Every argument is checked before anything runs: a value of a wrong type
// raises TypeError, a value of the right type that cannot be taken raises
// ValueError, both with the argument's name and the reason. Nothing is taken
// silently: no bool as a number, no bytes as a string, no float as a count,
// no None where a value is needed.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace py = pybind11;

// A setting as the model takes it: a finite 32-bit float; ValueError for NaN,
// infinities and values beyond a float.
float setting(const char* name, double value);

// A setting given as a Python number (int, float or a numpy number, not a
// bool); TypeError for anything else.
float setting_of(const char* name, py::handle value);

// A whole number from lo to hi given as a Python int (or a numpy integer,
// not a bool); TypeError for another type, ValueError outside the range,
// with `what` saying what the number is ("a number of sweeps", "a seed").
int64_t whole_number_of(const char* name, py::handle value, int64_t lo, int64_t hi,
                        const char* what);

// True or False given as a Python bool (or a numpy bool); TypeError for
// anything else.
bool flag_of(const char* name, py::handle value);

// The name of a value's type, for messages.
std::string type_name(py::handle value);

// KEYS given as a Python str: one of u d l r . per wait; TypeError for
// another type, ValueError naming the first other character and its
// position, counted in characters.
std::string keys_of(const char* name, py::handle value);
