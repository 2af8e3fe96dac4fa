#pragma once

// Where the build put the files that the tests copy into their run folders. The paths
// are defined in one small unit that CMake writes into the build folder, so that the
// test files themselves compile the same from any clone and any build folder, and the
// compiler cache finds them again.
namespace BuildFiles {

// The root of the sources (the settings' readers, the example file, the documents).
extern const char* const kSourceFolder;
// The database schema in the sources.
extern const char* const kSchema;
// The shell tests' helpers (free_port, reserve_port).
extern const char* const kProgramRunScript;
// The empty database the build puts beside the programs.
extern const char* const kShippedDatabase;
// The encoder host program.
extern const char* const kEncoderHost;
// The simulated vendor library, and a copy of it without deletecard.
extern const char* const kWrenDll;
extern const char* const kWrenDllWithoutDeletecard;
// A simulated library whose makecard leaves a helper process holding the host's pipes;
// empty where the build has none (Windows).
extern const char* const kWrenDllWithHelper;
// A library slow to load, or whose load ends the host (encoder-sim/WrenDllHardToLoad.cpp).
extern const char* const kWrenDllHardToLoad;

}  // namespace BuildFiles
