// The update package: a thin entry over the module libraries.
#include <string>
#include <vector>

#include "qr_selfextractable/controller/selfextractable_controller/selfextractable_controller.h"
#include "util/standard_streams.h"

int main(int argc, char** argv)
{
    util::prepare_standard_streams(); // before real_run_host() opens the program file
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return run_package(args, real_run_host());
}
