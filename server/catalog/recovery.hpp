// Start-up after a stop of any kind, a kill included: no write runs any
// more, so replicas left intermediate become stale, and vault files that
// nothing in the catalog refers to (the temporary files of writes that never
// finished and kept nothing for a resume, the files of objects removed
// half-way) are removed. Partial uploads stay: a client resumes them.
#ifndef TEVRAD_RECOVERY_HPP
#define TEVRAD_RECOVERY_HPP

#include <string>

#include "catalog/catalog.hpp"
#include "catalog/root_dir.hpp"

namespace tevrad {

// Takes the root for this process alone: 0, or a negative code with message
// when another server holds it. The hold lasts as long as the process.
int hold_root(const root_state& root, std::string& message);

// 0 or a negative code; message says why.
int recover_vaults(const root_state& root, catalog& cat, std::string& message);

} // namespace tevrad

#endif
