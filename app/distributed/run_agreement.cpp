// Rank 0's fields as text to every process, compared field by field.
#include "distributed/run_agreement.hpp"

#include <cstdio>

#include "cluster/cluster.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Turns a process's settings into an ordered list of names and exact texts and tells which of them
// differ from rank 0's. settings_fields builds the list; run_fields_mismatch joins it into one
// text for the broadcast, splits what comes back and hands both lists to differing_fields. The
// comparison goes by position, so every process must build its list in the same order, and split
// must undo exactly what join does.
void add_vector(run_fields& f, const char* name, const cuvec3f& v)
{
    f.push_back({name, exact_text(v.x) + "," + exact_text(v.y) + "," + exact_text(v.z)});
}

// One field a line, "name=value"; names and values of the record hold no
// newline, and an option's text is escaped.
std::string join(const run_fields& fields)
{
    std::string text;
    for (const auto& f : fields) {
        text += f.first + "=";
        // The backslash is escaped too: a value holding a backslash and then n goes out as two
        // backslashes and n, so split does not take it for a newline.
        for (char c : f.second) {
            if (c == '\\') text += "\\\\";
            else if (c == '\n') text += "\\n";
            else text += c;
        }
        text += "\n";
    }
    return text;
}

run_fields split(const std::string& text)
{
    run_fields fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // The first '=' ends the name, so a value may itself contain one.
        const size_t eq = line.find('=');
        std::string value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[i + 1] == 'n' ? '\n' : line[i + 1];
                ++i;
            } else {
                value += line[i];
            }
        }
        fields.push_back({line.substr(0, eq), value});
        at = end + 1;
    }
    return fields;
}

} // namespace

std::string exact_text(float value)
{
    char buf[64];
    // Widening the float to double is exact, and zero and minus zero give different texts.
    std::snprintf(buf, sizeof(buf), "%a", static_cast<double>(value));
    return buf;
}

// Only what is pushed here gets compared, so a new member of the record needs its line here too.
run_fields settings_fields(const inputpars& p)
{
    run_fields f;
    add_vector(f, "xyz_min", p.xyz_min);
    add_vector(f, "xyz_max", p.xyz_max);
    f.push_back({"Nx", std::to_string(p.Nx)});
    f.push_back({"Ny", std::to_string(p.Ny)});
    f.push_back({"Nz", std::to_string(p.Nz)});
    f.push_back({"nblockdiv", std::to_string(p.nblockdiv)});
    f.push_back({"nthreads", std::to_string(p.nthreads)});
    f.push_back({"isjulia", p.isjulia ? "1" : "0"});
    add_vector(f, "juliac", p.juliac);
    f.push_back({"exponent", exact_text(p.exponent)});
    f.push_back({"fractaliter", std::to_string(p.fractaliter)});
    f.push_back({"threshold", exact_text(p.threshold)});
    f.push_back({"freezethresh", exact_text(p.freezethresh)});
    f.push_back({"scale", exact_text(p.scale)});
    f.push_back({"operatingmode", std::to_string(p.operatingmode)});
    f.push_back({"verbosity", std::to_string(p.verbosity)});
    f.push_back({"outputformat", std::to_string(p.outputformat)});
    f.push_back({"engine", std::to_string(static_cast<int>(p.engine))});
    f.push_back({"fieldmath", std::to_string(static_cast<int>(p.fieldmath))});
    return f;
}

std::string differing_fields(const run_fields& mine, const run_fields& run)
{
    std::string names;
    auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    // Runs to the end of the longer list. A field inserted in the middle of one list shifts the
    // rest, so later fields can be named as well.
    for (size_t i = 0; i < mine.size() || i < run.size(); ++i) {
        if (i >= mine.size()) add(run[i].first);
        else if (i >= run.size() || mine[i].first != run[i].first || mine[i].second != run[i].second) add(mine[i].first);
    }
    return names;
}

std::string run_fields_mismatch(const run_fields& mine)
{
    const std::string text = join(mine);
    const std::string names = differing_fields(mine, split(cluster_broadcast(text)));
    if (names.empty()) return "";
    // Commas stand only between names, so none means a single field, as long as no name holds one.
    const bool one = names.find(',') == std::string::npos;
    return std::string(one ? "the setting " : "the settings ") + names + (one ? " differs" : " differ") +
           " from rank 0's, which are the run's";
}

} // namespace qorcuda::fractallevelset
