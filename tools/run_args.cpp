// The command lines of ondrel-sweeps and ondrel-accuracy.
#include "tools/run_args.h"

#include <cstring>
#include <vector>

namespace {

// Reads a setting's value; false with the reason.
bool read_setting(const char* option, const char* text, float& value, std::string& why)
{
    // parse_finite_float leaves only its reason in why, so the failing path below puts the
    // option's name in front of it.
    if (parse_finite_float(text, value, why))
        return true;
    why = std::string(option) + ": the value " + why;
    return false;
}

// Takes the options both tools have: 0 --current, 1 --strength.
bool take_setting(size_t option, const char* value, RunRequest& run, std::string& why)
{
    // Whatever is not 0 is read as --strength, so a caller must handle its other options first and
    // keep these two at the head of its table.
    if (option == 0)
        return read_setting("--current", value, run.input_current, why);
    return read_setting("--strength", value, run.syn_strength, why);
}

// Takes a file name option's value, which may not be empty.
bool take_name(const char* option, const char* value, std::string& into, std::string& why)
{
    // An empty path in a request means that no such file was asked for, so accepting "" here would
    // drop the option without a word.
    if (*value == '\0') {
        why = std::string(option) + ": the file name is empty";
        return false;
    }
    into = value;
    return true;
}

// Reads N and KEYS; false with the reason.
bool read_operands(const std::vector<std::string>& operands, RunRequest& run, std::string& why)
{
    if (operands.size() > 2) {
        why = "too many arguments: '" + operands[2] + "' after N and KEYS";
        return false;
    }
    // N has to be read before KEYS, because check_keys judges the keys against run.sweeps. Without
    // operands run.sweeps keeps its default of 1.
    if (!operands.empty() && !parse_count(operands[0].c_str(), MAX_SWEEPS, run.sweeps, why)) {
        why = "N: " + why;
        return false;
    }
    if (operands.size() < 2)
        return true;
    // The keys are stored before they are checked, so after a BAD reading the request can hold
    // rejected ones and must not be run.
    run.keys = operands[1];
    if (check_keys(run.keys, run.sweeps, why))
        return true;
    why = "KEYS: " + why;
    return false;
}

// Reads the options with take, then N and KEYS into run.
Reading read_run_command_line(int argc, char** argv, const std::vector<OptionSpec>& options,
                              const TakeOption& take, RunRequest& run, std::string& why)
{
    std::vector<std::string> operands;
    const Reading reading = read_options(argc, argv, options, take, operands, why);
    // Any reading but RUN goes straight back to the caller, with the operands unchecked.
    if (reading != Reading::RUN)
        return reading;
    return read_operands(operands, run, why) ? Reading::RUN : Reading::BAD;
}

}  // namespace

Reading read_sweeps_arguments(int argc, char** argv, SweepsRequest& request, std::string& why)
{
    // take gets an option's position in this table, so the order here fixes the case numbers
    // below: "spikes" is 2 and "seed" is 6. An entry put in the middle shifts every later case.
    // The last field is true for the options that carry a value.
    static const std::vector<OptionSpec> OPTIONS = {
        {"current", 0, true}, {"strength", 0, true}, {"spikes", 0, true},
        {"picture", 0, true}, {"model", 0, true},    {"tsv", 0, false},
        {"seed", 0, true},
    };
    const TakeOption take = [&](size_t option, const char* value, std::string& reason) {
        switch (option) {
        case 2: return take_name("--spikes", value, request.spikes_path, reason);
        case 3:
            if (*value == '\0') {
                reason = "--picture: the prefix is empty";
                return false;
            }
            // Pictures are files: '-' would not be standard output but -1.png.
            if (strcmp(value, "-") == 0) {
                reason = "--picture: pictures cannot go to standard output; give ./- for files named -1.png";
                return false;
            }
            request.picture_prefix = value;
            return true;
        case 4:
            if (strcmp(value, "plain") != 0 && strcmp(value, "fast") != 0) {
                reason = "--model: '" + std::string(value) + "' is neither fast nor plain";
                return false;
            }
            // Assigned for both words, not just set for plain, so that taking fast after plain
            // turns it off again.
            request.plain = strcmp(value, "plain") == 0;
            return true;
        case 5: request.tsv = true; return true;
        case 6:
            if (parse_seed(value, request.run.seed, reason))
                return true;
            reason = "--seed: " + reason;
            return false;
        // Only positions 0 and 1 get here, the two settings shared with the other tool.
        default: return take_setting(option, value, request.run, reason);
        }
    };
    return read_run_command_line(argc, argv, OPTIONS, take, request.run, why);
}

Reading read_accuracy_arguments(int argc, char** argv, AccuracyRequest& request, std::string& why)
{
    // The positions differ from those of ondrel-sweeps: 2 is --tsv here and 3 is --crossings.
    // There is no --seed, so run.seed keeps DEFAULT_SEED.
    static const std::vector<OptionSpec> OPTIONS = {
        {"current", 0, true}, {"strength", 0, true}, {"tsv", 0, false}, {"crossings", 0, true},
    };
    const TakeOption take = [&](size_t option, const char* value, std::string& reason) {
        switch (option) {
        case 2: request.tsv = true; return true;
        case 3: return take_name("--crossings", value, request.crossings_path, reason);
        default: return take_setting(option, value, request.run, reason);
        }
    };
    return read_run_command_line(argc, argv, OPTIONS, take, request.run, why);
}
