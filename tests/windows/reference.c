/* Writes the scenario set through the library it is linked with, into the
   directory given as the only argument. */
#include <stdio.h>

#include "scenarios.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const BrisolentApi api = {BeginStream,         WriteLoopExtension, AddFrame,        EndStream,
                              SaveStream,          GetStreamError,     brisolent_new,   brisolent_add_frame,
                              brisolent_finish,    brisolent_free,     brisolent_error, brisolent_strerror};
    int failed = 0;
    for (int i = 0; i < ScenarioCount(); ++i) failed += !WriteScenario(&api, i, argv[1]);
    for (int i = 0; i < EncoderScenarioCount(); ++i) failed += !WriteEncoderScenario(&api, i, argv[1]);
    return failed == 0 ? 0 : 1;
}
