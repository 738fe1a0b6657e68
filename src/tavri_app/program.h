// tavri_app: the program. runProgram is the start-up in its order: logging first, the native
// plug-ins, the application object with the design system and the locale, the preference
// prefix, then on the event loop the one-instance check, the two stored preferences, the
// telemetry client and the root view; every way out takes the orderly exit.
#pragma once

namespace tavri {

int runProgram(int argc, char** argv);

}  // namespace tavri
