// Whether a tool's report reached its standard output. A report goes through stdio's buffer, so
// a write that fails (a full disk, a closed pipe with SIGPIPE ignored) shows only in the stream's
// error flag or in the last flush; a tool that did not look would end with status 0 and no
// report at all.
#pragma once

namespace oxa_tools {

// Flushes stdout; true when everything written to it went out. When not, says so on stderr
// with `program` and the error, once.
bool stdoutWritten(const char* program);

}  // namespace oxa_tools
