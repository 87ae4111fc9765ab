// map.h - the module's map (python/map.cpp): ondrel-map's points on the
// tools' own runner and bar, as columns for a DataFrame.
#pragma once

#include <pybind11/pybind11.h>

// Defines _map, _map_axis, _check_grid and _Progress in the module.
void bind_map(pybind11::module_& m);
