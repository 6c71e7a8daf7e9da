// Address-field classification as it runs at every keystroke on the game's thread: a field of
// 10,000 characters (an address and a text of words) and "a" followed by 36 dots and a space,
// the text that made the replaced regular expression backtrack for seconds. The reference,
// measured in the same run, is one plain pass over the same bytes (counting the dots): the
// least any classification must do.
#include <algorithm>
#include <regex>
#include <string>

#include "bench_support.h"
#include "engine/address_text.h"

namespace {

const char Bench[] = "address";
constexpr int Repeats = 2000;
// What a keystroke may cost at most, by far: a frame at 60 Hz is 16.7 ms.
constexpr double TargetSeconds = 0.0001;

volatile size_t Sink;

// Seconds per call, the best of a series of Repeats calls each.
template <typename Work>
double PerCall(Work work) {
    return bench::Best(bench::TimeRuns(15, [&] {
               for (int i = 0; i < Repeats; ++i) Sink = Sink + work();
           })) /
           Repeats;
}

}  // namespace

int main() {
    std::string address = "example.com/";
    while (address.size() < 10000) address += "path/";
    address.resize(10000);
    std::string words;
    while (words.size() < 10000) words += "what is 1.5 plus two ";
    words.resize(10000);
    const std::string dotted = "a" + std::string(36, '.') + " ";
    struct Text {
        const char* name;
        const std::string* text;
    } texts[] = {{"10,000-character address", &address}, {"10,000 characters of words", &words},
                 {"\"a\", 36 dots and a space", &dotted}};

    double worst = 0;
    for (const Text& t : texts) {
        const std::string& text = *t.text;
        double scan = PerCall([&] { return static_cast<size_t>(ClassifyAddressText(text)); });
        double reference = PerCall([&] { return static_cast<size_t>(std::count(text.begin(), text.end(), '.')); });
        worst = std::max(worst, scan);
        bench::Say(Bench, "%s (%s): %.2f us a keystroke; one plain pass %.2f us; ratio %.2f", t.name,
                   ClassifyAddressText(text) == Url ? "address" : "search", scan * 1e6, reference * 1e6,
                   scan / reference);
    }

    // The replaced pattern on a shorter dotted text, for scale (it grows about 2.7 times every
    // two more dots; 36 would take seconds).
    const std::regex pattern(R"(^(\w+:\/\/)?[\w.-]+(?:\.[\w\.-]+)+[\w\-\._~:\/?#[\]@!\$&'\(\)\*\+,;=.]+$)");
    const std::string shortDotted = "a" + std::string(22, '.') + " ";
    double regexSeconds = bench::Best(bench::TimeRuns(3, [&] { Sink = std::regex_match(shortDotted, pattern); }));
    double scanShort = PerCall([&] { return static_cast<size_t>(ClassifyAddressText(shortDotted)); });
    bench::Say(Bench, "\"a\", 22 dots and a space: the replaced pattern %.2f ms, the scanner %.3f us; ratio %.0f",
               regexSeconds * 1e3, scanShort * 1e6, regexSeconds / scanShort);

    bench::Verdict(Bench, "every keystroke classified in under 0.1 ms", worst < TargetSeconds);
    return 0;
}
