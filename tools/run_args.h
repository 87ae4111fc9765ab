// run_args.h - the command lines of the tools that run the program's sweeps,
// ondrel-sweeps and ondrel-accuracy: [OPTION]... [N [KEYS]].
//
// N is the number of sweeps, 1 to MAX_SWEEPS in decimal digits only; KEYS
// has one of u d l r . per wait between sweeps (so at most N - 1), the key
// held when that wait ends. --current and --strength set the first sweep's
// settings, --seed (ondrel-sweeps) the run's seed. Reading touches no file: whether an output can be made is found
// when it is opened.
#pragma once

#include "model/controls.h"
#include "model/run.h"
#include "tools/cli.h"

#include <string>

// Sweeps a run may ask for.
constexpr long MAX_SWEEPS = 1000000;

// The sweeps to run: N, KEYS and the first sweep's settings.
struct RunRequest {
    float input_current = START_INPUT_CURRENT;
    float syn_strength = START_SYN_STRENGTH;
    long sweeps = 1;
    std::string keys;
    uint32_t seed = DEFAULT_SEED;  // the run's rand() sequence is srand(seed)'s
};

// What ondrel-sweeps is asked for.
struct SweepsRequest {
    RunRequest run;
    std::string spikes_path;     // empty: no spikes file
    std::string picture_prefix;  // empty: no pictures
    bool plain = false;          // the plain definition instead of the fast loop
    bool tsv = false;            // the sweep lines as a TSV
};

// What ondrel-accuracy is asked for.
struct AccuracyRequest {
    RunRequest run;
    bool tsv = false;            // the table instead of the text report
    std::string crossings_path;  // empty: no crossings file
};

// Read the command lines; BAD with the reason.
Reading read_sweeps_arguments(int argc, char** argv, SweepsRequest& request, std::string& why);
Reading read_accuracy_arguments(int argc, char** argv, AccuracyRequest& request, std::string& why);
