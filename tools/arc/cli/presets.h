#pragma once
// The groups of a pack: under the preset (-mx) the files go by their kind,
// found from their heads and contents (x86 programs, text, pictures,
// sound, the rest), each kind to its chain; the files of a group in
// packing order, like files side by side.
#include "cli.h"

#include <cstdint>
#include <string>
#include <vector>

namespace arc {

// One block of the part: its chain (empty: stored), the chain's text as
// recorded, and its files in packing order.
struct Group {
    Chain chain;
    std::string text;
    std::vector<const SourceFile*> files;
};

// Throws UserError, as ParseChain and CheckAvailable do, for the first
// chain of the preset that the -mc rules make bad or that cannot run here.
void CheckPresetAvailable(const CommandLine& cl);

// The groups as packing makes them. With `need` (arc a --need) the text's
// PPMd order is not measured on a sample (the order does not change what
// PPMd holds: 7-Zip's model is its given size); *sampleNeed receives what
// measuring it holds.
std::vector<Group> MakeGroups(const CommandLine& cl, const std::vector<SourceFile>& files,
                              const StageEnv& env, bool need = false, uint64_t* sampleNeed = nullptr);

} // namespace arc
