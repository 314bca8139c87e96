// Reading and writing a saved configuration (indented text) and a status message (compact text) with
// our JSON value, beside nlohmann::json and RapidJSON on the same texts in the same run; and writing a document of
// 100,000 numbers with decimal counts, beside the writer's former number path (JSONNumberBaseline.h), nlohmann's
// dump and RapidJSON's writer of the same doubles.

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "JSONNumberBaseline.h"
#include "core/JSON.h"

namespace {

using Halvorn::String::JSON;

// Builds the text by hand instead of through a JSON library, so layout, escapes and number
// spellings such as 0.000 and 1545.9050e0 reach every parser unchanged.
std::string configurationText() {
    std::string outputs;
    const char* kinds[] = {"NMEA", "Tides", "VMS", "BridgeAlert"};
    for (int i = 0; i < 8; ++i) {
        // The separator goes before every element but the first, since JSON allows no trailing
        // comma.
        if (i > 0) outputs += ",\n";
        outputs += R"(                {
                    "Name": "Output )" +
                   std::to_string(i) + R"(",
                    "Type": ")" +
                   kinds[i % 4] +
                   R"(",
                    "Enabled": true,
                    "Transport": {
                        "Kind": "TCPServer",
                        "IP": "0.0.0.0",
                        "Port": )" +
                   std::to_string(5000 + i) + R"(,
                        "BaudRate": 115200,
                        "Parity": "None"
                    },
                    "Messages": ["GGA", "VTG", "ZDA", "HDT"],
                    "Rate": 1.0,
                    "ReferencePoint": "CRP"
                })";
    }
    std::string targets;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) targets += ",\n";
        // The raw literals keep their backslashes, so the name carries escaped quotes for the
        // parser to decode. The index also becomes the eighth decimal of the latitude: target 3
        // gets 57.12345673.
        targets += R"(                {"ID": )" + std::to_string(i + 1) + R"(, "Name": "Buoy \")" + std::to_string(i) +
                   R"(\"", "Geodetic": {"Lat": 57.1234567)" + std::to_string(i) +
                   R"(, "Long": -2.0987654321, "Height": 12.50}, "Rings": [50, 100, 250.5]})";
    }
    return R"({
    "Configuration": {
        "Pelidor": {
            "Name": "Survey vessel \u00e9 north",
            "IP": "192.168.1.20",
            "Receiver": "KR760",
            "Mode": "Tessaryn",
            "Outputs": [
)" + outputs +
           R"(
            ],
            "Vessel": {
                "CRP": {"ID": "CRP", "Offset": {"X": 0.000, "Y": 0.000, "Z": 0.000}},
                "GNSS1": {"ID": "GNSS1", "Offset": {"X": 1.250, "Y": -0.375, "Z": 14.120}},
                "GNSS2": {"ID": "GNSS2", "Offset": {"X": -3.750, "Y": 0.375, "Z": 14.120}},
                "Stern": {"ID": "Stern", "Offset": {"X": -42.5, "Y": 0.0, "Z": 2.25}}
            },
            "Targets": [
)" + targets +
           R"(
            ],
            "Tides": {"GeoidModel": "EGM08", "ReferencePoint": "CRP", "ReferenceHeight": 2.150,
                      "AveragingInterval": 300},
            "GNSS": {"ScintillationDetection": "Enabled"},
            "Logging": {"Enabled": false, "Directory": "C:\\Data\\Logs", "Age": 3}
        },
        "Receiver": {
            "GNSS": {"ElevationMask": 10.0, "PPSPolarity": "Positive", "PPSPeriod": 1.000},
            "Corrections": {"SBAS": "Auto", "RTK": "Off", "Timeout": 300},
            "LBandBeams": [{"Mode": "AUTOMATIC", "Beam": "25E", "Frequency": 1545.9050e0},
                           {"Mode": "MANUAL", "Beam": "98W", "Frequency": 1539.8325}],
            "COM1": {"BaudRate": 115200, "DataBits": 8, "StopBits": 1, "ParityBits": "None"},
            "COM2": {"BaudRate": 38400, "DataBits": 8, "StopBits": 1, "ParityBits": "Even"},
            "InterferenceMitigation": {"Filters": [{"ID": 1, "Enabled": "On", "Low": 1575.42, "High": 1576.42}]}
        }
    }
})";
}

// One line without whitespace between tokens, dominated by 24 satellite entries. Entry i = 2 gets
// PRN 3, elevation 16.5 and azimuth 30.25.
std::string statusText() {
    std::string satellites;
    for (int i = 0; i < 24; ++i) {
        if (i > 0) satellites += ",";
        satellites += R"({"PRN":)" + std::to_string(i + 1) + R"(,"System":"GPS","Elevation":)" +
                      std::to_string(10 + i * 3) + R"(.5,"Azimuth":)" + std::to_string(i * 15) +
                      R"(.25,"CN0":[45.2,41.8],"Used":true})";
    }
    return R"({"Status":{"Time":"31/01/2024 12:34:56.789","Week":2299,"Seconds":304496.789,)"
           R"("Position":{"Lat":57.123456789,"Long":-2.098765432,"Height":14.325,"Quality":4,)"
           R"("StdDev":[0.012,0.015,0.031]},"Heading":{"Value":271.35,"StdDev":0.05},)"
           R"("Events":[{"ID":311,"Title":"Configuration Changed","Active":false}],"Satellites":[)" +
           satellites + "]}}";
}

// Built on first use and kept until the program ends, so benchmarks can hold the reference
// throughout their timed loops.
const std::string& configuration() {
    static const std::string text = configurationText();
    return text;
}

const std::string& status() {
    static const std::string text = statusText();
    return text;
}

// Maps the benchmark argument to a text: 0 is the configuration, any other value the status
// message. labelled() makes the same choice and must stay in step.
const std::string& document(int which) { return which == 0 ? configuration() : status(); }

// Call it after the timed loop, because it reads the iteration count. It also reads range(0), so
// the benchmark must be registered with an Arg.
void labelled(benchmark::State& state, std::size_t bytes) {
    state.SetLabel(state.range(0) == 0 ? "configuration" : "status");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The buffer, the writer and the final copy into a std::string are all made anew on each call, so
// their cost is part of the measured time. Writer emits compact text, also for the configuration.
std::string rapidJSONText(const rapidjson::Document& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Writes the text once per iteration; the size of the text.
template <typename Write>
std::size_t timeWriting(benchmark::State& state, Write&& write) {
    // Size of the last text written. Each library's own output is counted, so bytes per second
    // compare fairly only between writers that produce the same text; time per iteration does not
    // have this limit.
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The string is created and destroyed within the iteration, so allocating and freeing it
        // are timed as well.
        std::string written = write();
        bytes = written.size();
        benchmark::DoNotOptimize(written);
    }
    return bytes;
}

void Ours_Parse(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    // The parsed value is a temporary, so destroying the tree is part of the time, as it is for
    // the other two parsers.
    for (auto _ : state) benchmark::DoNotOptimize(JSON::parse(text));
    labelled(state, text.size());
}

void Nlohmann_Parse(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    labelled(state, text.size());
}

void RapidJSON_Parse(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new document per iteration starts with an empty allocator, so no memory is carried
        // over from the previous parse.
        rapidjson::Document parsed;
        parsed.Parse(text.c_str(), text.size());
        // RapidJSON records a syntax error instead of throwing. Without this check a refused text
        // would be timed as a very quick parse.
        if (parsed.HasParseError()) state.SkipWithError("RapidJSON refused the text");
        benchmark::DoNotOptimize(parsed);
    }
    labelled(state, text.size());
}

void Ours_Write(benchmark::State& state) {
    // Parsing happens once, before the loop, so only writing is timed.
    JSON value = JSON::parse(document(static_cast<int>(state.range(0))));
    // The argument is evaluated before labelled() runs, which means the loop has finished when the
    // iteration count is read.
    labelled(state, timeWriting(state, [&] { return value.toString(); }));
}

void Nlohmann_Write(benchmark::State& state) {
    nlohmann::json value = nlohmann::json::parse(document(static_cast<int>(state.range(0))));
    labelled(state, timeWriting(state, [&] { return value.dump(); }));
}

void RapidJSON_Write(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    rapidjson::Document value;
    value.Parse(text.c_str(), text.size());
    labelled(state, timeWriting(state, [&] { return rapidJSONText(value); }));
}

// Positions, heights and speeds as status messages carry them: values up to 100,000 with 0 to 9 decimals.
const std::vector<JSON::Number>& numbers() {
    static const std::vector<JSON::Number> values = [] {
        std::vector<JSON::Number> out;
        // The fixed seed gives the same numbers on every run of the same build, and all four
        // number benchmarks share this one list.
        std::mt19937_64 random(100000);
        std::uniform_real_distribution<double> value(-100000.0, 100000.0);
        for (int i = 0; i < 100000; ++i) {
            // A braced list is evaluated from left to right, so the value is always drawn before
            // its decimal count, which random() % 10 keeps within 0 to 9.
            out.push_back({value(random), random() % 10});
        }
        return out;
    }();
    return values;
}

// Counterpart of labelled() for benchmarks registered without an Arg; it uses a fixed label
// because range(0) does not exist there.
void numbersWritten(benchmark::State& state, std::size_t bytes) {
    state.SetLabel("100,000 numbers");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // The rate is numbers per second, and inverting it gives seconds per number. Ten iterations in
    // 0.1 s write 1,000,000 numbers, which is 1e-7 s or 100 ns each.
    state.counters["ns/number"] = benchmark::Counter(static_cast<double>(numbers().size()) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Ours_WriteNumbers(benchmark::State& state) {
    JSON::Array array;
    for (const JSON::Number& number : numbers()) {
        array.emplace_back(number);
    }
    const JSON value(std::move(array));
    // Compares both texts once before timing: the two number paths are only worth comparing if
    // they write identical output.
    if (value.toString() != Halvorn::String::Baseline::writeNumberArray(numbers())) {
        state.SkipWithError("the text differs from the former writer's");
    }
    numbersWritten(state, timeWriting(state, [&] { return value.toString(); }));
}

void Baseline_WriteNumbers(benchmark::State& state) {
    // The lambda needs no capture, because numbers() returns a reference to the shared static
    // list.
    numbersWritten(state, timeWriting(state, [] { return Halvorn::String::Baseline::writeNumberArray(numbers()); }));
}

void Nlohmann_WriteNumbers(benchmark::State& state) {
    nlohmann::json value = nlohmann::json::array();
    for (const JSON::Number& number : numbers()) {
        // Only the double is handed over, not its decimal count, so the library picks the digits
        // itself. The text differs in length from ours, which makes ns/number the figure to
        // compare.
        value.push_back(number.value);
    }
    numbersWritten(state, timeWriting(state, [&] { return value.dump(); }));
}

void RapidJSON_WriteNumbers(benchmark::State& state) {
    rapidjson::Document value(rapidjson::kArrayType);
    for (const JSON::Number& number : numbers()) {
        // Array storage comes from the document's own allocator, which RapidJSON requires to be
        // passed on each append. As above, the decimal count is left out.
        value.PushBack(number.value, value.GetAllocator());
    }
    numbersWritten(state, timeWriting(state, [&] { return rapidJSONText(value); }));
}

}  // namespace

// Each of these runs twice, with 0 for the configuration and 1 for the status message. The
// argument is required, since both document() and labelled() depend on it.
BENCHMARK(Ours_Parse)->Arg(0)->Arg(1);
BENCHMARK(Nlohmann_Parse)->Arg(0)->Arg(1);
BENCHMARK(RapidJSON_Parse)->Arg(0)->Arg(1);
BENCHMARK(Ours_Write)->Arg(0)->Arg(1);
BENCHMARK(Nlohmann_Write)->Arg(0)->Arg(1);
BENCHMARK(RapidJSON_Write)->Arg(0)->Arg(1);
// No Arg here: the number benchmarks work on a single list and report through numbersWritten().
BENCHMARK(Ours_WriteNumbers);
BENCHMARK(Baseline_WriteNumbers);
BENCHMARK(Nlohmann_WriteNumbers);
BENCHMARK(RapidJSON_WriteNumbers);

BENCHMARK_MAIN();
