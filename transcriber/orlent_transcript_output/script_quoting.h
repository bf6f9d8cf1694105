// Quoting of outside text (file names, font paths, transcript words) for the
// karaoke script, a bash script whose one ffmpeg command carries a filter
// chain in a double-quoted shell word. Each function returns text that the
// named reader takes literally, whatever bytes the input holds. Pure; any
// thread.
//
// Texts in the filter chain pass three readers in turn: bash (inside double
// quotes), ffmpeg's filter-chain parser (inside '...') and the filter's
// option parser; drawtext's text option then expands '%' and '\'.

#pragma once

#include <string>

// One shell word: `text` itself when it holds only letters, digits and
// "_./+-,:=@%" (and is not empty), else `text` in single quotes, each ' in it
// written '\''.
std::string shell_word(const std::string& text);

// `text` for the inside of a double-quoted shell word: a backslash before
// every '\', '$', '`' and '"'.
std::string shell_double_quoted(const std::string& text);

// A path that ffmpeg opens as the file of that name: with "file:" in front
// when the path begins with '-' (ffmpeg would read an option, or standard
// input) or holds a ':' (ffmpeg would look for a protocol of that name).
std::string ffmpeg_file_path(const std::string& path);

// An option value of a filter in the karaoke script's filter chain, for the
// place between the quotes of key='...'.
std::string filter_option_value(const std::string& value);

// A token text for drawtext's text option in the karaoke script, for the
// place between the quotes of text='...': every ' becomes the right single
// quotation mark U+2019 (a ' would end the quoted text), a backslash goes
// before '$', '`' and '"' for bash, and '\', '%' and ':' are escaped for
// ffmpeg so that they are drawn as they are.
std::string drawtext_token_text(const std::string& text);
