// A whole table written out in an order of its rows. The rows are written
// out of the order they were added, so each read of a row waits on memory;
// a long table's text is made in runs of rows on threads of their own while
// this thread writes the runs before, in order.
#ifndef FILELIST_TOOL_TABLE_WRITING_H
#define FILELIST_TOOL_TABLE_WRITING_H

#include <cstdint>
#include <string>
#include <vector>

#include "Errors.h"
#include "Format.h"
#include "Output.h"

namespace filelist {

// Appends rows order[from..to) of table to *text, asking memory for the
// rows ahead of each.
void appendRows(const Table& table, const std::vector<uint32_t>& order, size_t from, size_t to,
                std::string* text);

// Writes the rows of table in order to out; the failure of out once a write
// failed (what was written stays, and no further row is written), or
// Status::outOfMemory when memory ran out making the rows' text.
Status writeRows(const Table& table, const std::vector<uint32_t>& order, LineWriter* out);

}  // namespace filelist

#endif  // FILELIST_TOOL_TABLE_WRITING_H
