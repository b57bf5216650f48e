// Flags Markdown whose rendering time grows faster than its length. The input is cut into a
// prefix, a middle and a suffix (by its first two bytes); the text prefix + middle * n + suffix
// is rendered for a small n and for 16 times that n. A linear renderer takes about 16 times as
// long for the long text; a quadratic one about 256 times. Only a ratio above 96 that holds on
// re-measurement, with the long text taking at least 0.1 s, counts. Times are the thread's own
// processor time (other workers on a busy machine do not count) and the fastest of several runs
// after a warm-up run, so the first touches of freshly mapped memory do not count either.
#include <algorithm>
#include <ctime>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"
#include "website/build/md.h"

namespace {

constexpr size_t FACTOR = 16;
constexpr size_t SHORT_MIDDLE_BYTES = 2048;  // the short text repeats the middle to about this
constexpr double MAX_RATIO = 6.0 * FACTOR;
constexpr double MIN_LONG_SECONDS = 0.100;

std::string repeated(std::string_view prefix, std::string_view middle, std::string_view suffix,
                     size_t n) {
  std::string out(prefix);
  out.reserve(prefix.size() + middle.size() * n + suffix.size());
  for (size_t i = 0; i < n; ++i) out += middle;
  out += suffix;
  return out;
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The fastest of `runs` renderings, in seconds of this thread's processor time.
double render_seconds(const std::string& text, int runs) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    double start = thread_seconds();
    std::string html = kelvane::md::render(text);
    best = std::min(best, thread_seconds() - start);
  }
  return best;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t a = data[0] % (rest.size() + 1);
  size_t b = data[1] % (rest.size() + 1);
  if (a > b) std::swap(a, b);
  if (a == b) return 0;
  std::string_view prefix = rest.substr(0, a);
  std::string_view middle = rest.substr(a, b - a);
  std::string_view suffix = rest.substr(b);

  size_t n = std::max<size_t>(1, SHORT_MIDDLE_BYTES / middle.size());
  std::string short_text = repeated(prefix, middle, suffix, n);
  std::string long_text = repeated(prefix, middle, suffix, n * FACTOR);

  // Most inputs stop here: the long text renders quickly whatever the short one takes.
  if (render_seconds(long_text, 1) < MIN_LONG_SECONDS) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    render_seconds(long_text, 1);  // warm-up
    double t_long = render_seconds(long_text, 3);
    if (t_long < MIN_LONG_SECONDS) return 0;
    double t_short = render_seconds(short_text, 9);
    if (t_long / t_short <= MAX_RATIO) return 0;
    if (attempt == 2) {
      std::string detail = "short " + std::to_string(short_text.size()) + " bytes in " +
                           std::to_string(t_short) + " s, long " +
                           std::to_string(long_text.size()) + " bytes in " +
                           std::to_string(t_long) + " s";
      kelvane::fuzz::fail("rendering time grows faster than the text", detail);
    }
  }
  return 0;
}
