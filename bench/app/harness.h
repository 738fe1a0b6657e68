// The program itself, started by its own runProgram, with the probes put in by a Qt start-up
// routine as its application object is made: nothing in the program knows it is measured.
#pragma once

namespace tavri::bench {

int runProgramUnderProbe(int argc, char** argv);

}  // namespace tavri::bench
