// kavel-cli: lists and reads Kavel meetings and dictations as JSON, and replaces meeting notes.
#include "KavelCLI/KavelCLI.h"

int main(int argc, char** argv) {
    return kavel::cli::KavelCLI::main(argc, argv);
}
