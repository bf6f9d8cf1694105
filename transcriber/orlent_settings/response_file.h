// The response file: a command line made of one word "@PATH" stands for the
// program name followed by the lines of PATH, one argument per line.

#pragma once

#include <string>
#include <vector>

// When argv is exactly {program, "@PATH"}, replaces `words` with the program
// name and every line of PATH (empty lines and carriage returns kept, a last
// line without a newline counted) and returns true. Otherwise `words` is argv
// as it is. Returns false after "error: response file '...' not found" when
// PATH cannot be opened.
bool expand_response_file(int argc, char** argv, std::vector<std::string>* words);
