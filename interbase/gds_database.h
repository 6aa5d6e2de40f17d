#pragma once
// Operations on a database as a whole (creation, drop, online dump) are members of TGDSConnection;
// this unit holds the texts and parameter lines they build, so that they can be checked on their own.

#include <string>
#include <vector>

#include "rtl/variant.h"

namespace ib {

// "CREATE DATABASE '<name>' " followed by every line and a line feed. Quotes inside the name are
// doubled so that the name cannot end the literal; the lines are clauses and go in unchanged.
std::u16string CreateDatabaseStatement(const std::u16string& databaseName, const std::vector<std::u16string>& lines);

// The DPB lines of an online dump: "online_dump=1", "old_overwrite=1|0", "old_file_name=" + the dump
// file, then one "old_file_name=" per additional file and, when the second element is an integer,
// an "old_file_size=" after each name. A name that is not a text, or a missing or non-integer size,
// raises "Invalid AdditionalDumpFiles argument".
std::vector<std::u16string> OnlineDumpParams(const std::u16string& dumpFileName, bool overwrite,
                                             const std::vector<rtl::Variant>& additionalDumpFiles);

}  // namespace ib
