// The process entry: everything happens in program::run; a failure is printed
// in its debug form and ends the process with status 1.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qm_client/program/run.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto outcome = qm_client::program::run(arguments, std::cerr);
    if (outcome) return 0;
    std::cerr.flush();
    std::fprintf(stderr, "Error: %s\n", outcome.error().debug().c_str());
    return 1;
}
