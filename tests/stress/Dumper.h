// The stress run's dumping process, a body of StressChild: dump requests back to back with
// the arguments a user gives, into a file it reads back, and now and then the dumpsys tool
// itself. Every dump must hold only the lines the service writes, or be refused at once
// (FAILED_TRANSACTION) while the service's room for dumps is taken, as by the dumps that
// the fault injector never reads.
#pragma once

#include <string>

#include "StressChild.h"

namespace oxa_stress {

StressChild::Body dumperBody();

// True when `text` holds only the lines a dump of the service writes, whole.
bool wellFormedDump(const std::string& text);

struct DumperReport {
    int dumps = 0;
    int refused = 0;  // FAILED_TRANSACTION, in-process or from dumpsys
    int bad = 0;
    int programs = 0;
    int badPrograms = 0;
    std::string firstBad;
    std::string firstBadProgram;
};
bool parseDumperReport(const std::string& text, DumperReport* report);

}  // namespace oxa_stress
