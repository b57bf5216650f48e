// md: renders the Markdown subset read from standard input and writes the HTML fragment, followed
// by one line break, to standard output.
#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/text.h"
#include "website/build/md.h"

int main() {
  kelvane::ignore_sigpipe();
  std::string input;
  char buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) input.append(buf, got);
  // Standard input is read as a text file is: CR LF and lone CR end lines.
  std::string html = kelvane::md::render(kelvane::normalize_newlines(input));
  html += '\n';
  std::fwrite(html.data(), 1, html.size(), stdout);
  return 0;
}
