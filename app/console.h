// Standard output and error of a program built as a Windows GUI program.
#pragma once

namespace hushkeel {

// A Windows GUI program starts without the standard streams its starter did
// not redirect. Connects each missing one to the console of the process that
// started the program (cmd.exe, PowerShell), when there is one, so that the
// command line's texts print there. Redirected streams are kept; elsewhere
// (and for a console program) nothing changes. Only for texts printed before
// exiting: an attached program also receives the console's Ctrl+C.
void attach_parent_console();

}  // namespace hushkeel
