// arguments.cpp - checking the Python module's arguments.
#include "python/arguments.h"

#include "model/controls.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Turns Python objects into the plain C++ values the model takes, or throws the exception that
// pybind11 raises in Python. The readers first test the object's type, then convert it through the
// CPython API, then test the value. Floating-point settings all end in setting(), so a number from
// Python and a double from C++ meet the same limits. Nothing is kept between calls, but each one
// that touches a Python object needs the interpreter's lock.
std::string type_name(py::handle value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// True for Python's bools and numpy's.
static bool is_bool(py::handle value)
{
    if (PyBool_Check(value.ptr()))
        return true;
    // numpy's bool is no subclass of Python's, so it is known by its type's bare name, bool_ in
    // NumPy 1 and bool in NumPy 2, without importing numpy.
    const std::string name = type_name(value);
    return name == "bool_" || name == "bool";
}

float setting(const char* name, double value)
{
    if (std::isnan(value))
        throw py::value_error(std::string(name) + ": NaN is not a setting");
    if (!std::isfinite(value))
        throw py::value_error(std::string(name) + ": " + (value > 0 ? "infinity" : "-infinity") +
                              " is not a setting");
    const float rounded = (float)value;
    // A finite double can still round to infinity as a float: 1e39 is refused here, while 1e38
    // passes.
    if (!std::isfinite(rounded)) {
        char text[32];
        snprintf(text, sizeof text, "%g", value);
        throw py::value_error(std::string(name) + ": " + text +
                              " is beyond the range of a 32-bit float");
    }
    return rounded;
}

float setting_of(const char* name, py::handle value)
{
    // Bools are refused first because Python's bool is a subclass of int and would pass
    // PyLong_Check. numpy's numbers get in by their __float__.
    if (value.is_none() || is_bool(value) || PyUnicode_Check(value.ptr()) ||
        PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) ||
        (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr()) &&
         !PyObject_HasAttrString(value.ptr(), "__float__")))
        throw py::type_error(std::string(name) + ": a number, not " + type_name(value));
    if (PyLong_Check(value.ptr())) {
        const double number = PyLong_AsDouble(value.ptr());
        // -1.0 is also a valid result, so only a pending exception marks a failure. 10**400 fails
        // here and its OverflowError is cleared for the ValueError; 10**39 fits a double and is
        // refused in setting().
        if (number == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            throw py::value_error(std::string(name) +
                                  ": the integer is beyond the range of a 32-bit float");
        }
        return setting(name, number);
    }
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return setting(name, number);
}

int64_t whole_number_of(const char* name, py::handle value, int64_t lo, int64_t hi,
                        const char* what)
{
    // A float has no __index__, so even 3.0 is refused.
    if (is_bool(value) || (!PyLong_Check(value.ptr()) &&
                           !PyObject_HasAttrString(value.ptr(), "__index__")))
        throw py::type_error(std::string(name) + ": a whole number, not " + type_name(value));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index)
        throw py::error_already_set();
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // Beyond 64 bits the call returns -1 and sets overflow without an exception; -1 alone could
    // lie within lo to hi.
    if (overflow != 0 || number < lo || number > hi) {
        std::string shown = py::str(index);
        // Any 64-bit value has at most 20 characters and is shown whole; 10**30 becomes "an
        // integer of 31 characters".
        if (shown.size() > 24)
            shown = "an integer of " + std::to_string(shown.size()) + " characters";
        throw py::value_error(std::string(name) + ": " + shown + " is not " + what + " (" +
                              std::to_string(lo) + " to " + std::to_string(hi) + ")");
    }
    return (int64_t)number;
}

bool flag_of(const char* name, py::handle value)
{
    if (!is_bool(value))
        throw py::type_error(std::string(name) + ": True or False, not " + type_name(value));
    return PyObject_IsTrue(value.ptr()) == 1;
}

std::string keys_of(const char* name, py::handle value)
{
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(std::string(name) + ": a string of u d l r ., not " + type_name(value));
    // As UTF-8 for the model's check, a lone surrogate passed through as bytes
    // that are no UTF-8 (and so named by their value).
    const py::object utf8 =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass"));
    if (!utf8)
        throw py::error_already_set();
    // The bytes are copied with their length, so a NUL character reaches the check instead of
    // ending the string.
    const std::string keys = utf8.cast<std::string>();
    std::string why;
    if (!check_key_letters(keys, why))
        throw py::value_error(std::string(name) + ": " + why);
    return keys;
}
