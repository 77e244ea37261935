// Which Hushkeel holds what it leaves in the desktop's audio server (the
// virtual cable, a protection's record): the one that made it, named by its
// process number, for as long as that process runs.
#pragma once

namespace hushkeel {

// This process's number; -1 where there is none to name (Windows, where the
// program leaves nothing in a server).
[[nodiscard]] long own_process_id() noexcept;

// Whether the process `pid` is another running Hushkeel: what it holds is no
// left-over of a run that ended, and is not this one's to take. A number a
// crashed run had may have gone to another program since, which does not count.
[[nodiscard]] bool another_instance_runs(long pid);

}  // namespace hushkeel
