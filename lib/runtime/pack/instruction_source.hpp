// The engine resolves instruction names in the caller's table, then in one
// registered table of the layers above it, then in GrixPackTable. The
// library's API pack table registers itself here, so the engine knows
// nothing of what sits on top of it.
#ifndef TEVRA_RUNTIME_PACK_INSTRUCTION_SOURCE_HPP
#define TEVRA_RUNTIME_PACK_INSTRUCTION_SOURCE_HPP

namespace tevra::pack {

// Returns the text of the instruction name, or null when the table has none.
// The text must stay valid for the life of the process.
using instruction_lookup = const char* (*)(const char* name);

// Sets the table consulted after the caller's; null removes it for names not
// parsed yet (parsed instructions stay cached). Safe to call from any thread,
// also while other threads pack.
void register_instruction_lookup(instruction_lookup lookup);

} // namespace tevra::pack

#endif
