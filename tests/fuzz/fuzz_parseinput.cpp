// Fuzz target for the parameter-file path: any bytes as a parameter file.
// Beyond crashes and sanitizer findings, it checks that the record
// parse_input builds from the settings in force equals the record built by
// the key lookups over the whole token list (with the same rules: the box
// limit, fractaliter 0 or more), that both refuse the same files (a line
// that is no setting refuses the token list too), that every token list
// entry is a stripped key/value pair, neither side empty, without line
// ends or comments, and that every message is one line without a control
// character.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesh_io/mesh_formats.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qfl = qorcuda::fractallevelset;

namespace {

std::string input_path()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/qorfuzz_parseinput_" +
           std::to_string(getpid()) + ".inp";
}

bool write_file(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    bool ok = std::fwrite(data, 1, size, fp) == size;
    return std::fclose(fp) == 0 && ok;
}

template <typename T>
bool same_bits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool same_vec(const qorcuda::cuvec3f& a, const qorcuda::cuvec3f& b)
{
    return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

bool same_record(const qfl::inputpars& a, const qfl::inputpars& b)
{
    return same_vec(a.xyz_min, b.xyz_min) && same_vec(a.xyz_max, b.xyz_max) && a.Nx == b.Nx && a.Ny == b.Ny &&
           a.Nz == b.Nz && a.nblockdiv == b.nblockdiv && a.nthreads == b.nthreads && a.isjulia == b.isjulia &&
           same_vec(a.juliac, b.juliac) && same_bits(a.exponent, b.exponent) && a.fractaliter == b.fractaliter &&
           same_bits(a.threshold, b.threshold) && same_bits(a.freezethresh, b.freezethresh) &&
           same_bits(a.scale, b.scale) && a.operatingmode == b.operatingmode && a.verbosity == b.verbosity &&
           a.outputformat == b.outputformat && a.engine == b.engine &&
           a.fieldmath == b.fieldmath;
}

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool well_formed(const qor::qorstring& s)
{
    if (s.cstring == nullptr || s.length == 0 || static_cast<int>(std::strlen(s.cstring)) != s.length) return false;
    if (s.length > 0 && (is_space(s.cstring[0]) || is_space(s.cstring[s.length - 1]))) return false;
    return std::strpbrk(s.cstring, "#\n\r") == nullptr && std::strstr(s.cstring, "//") == nullptr;
}

// The lookups of parse_input, in its order, over the whole list.
int lookup_all(qfl::stringpars_t* list, qfl::inputpars* p)
{
    int ok = 1;
    if (qfl::parsearch_cuvec3f("xyz_min", list, &p->xyz_min, qfl::box_coordinate_max) < 0) ok = 0;
    if (qfl::parsearch_cuvec3f("xyz_max", list, &p->xyz_max, qfl::box_coordinate_max) < 0) ok = 0;
    if (qfl::parsearch_int("Nx", list, &p->Nx) < 0) ok = 0;
    if (qfl::parsearch_int("Ny", list, &p->Ny) < 0) ok = 0;
    if (qfl::parsearch_int("Nz", list, &p->Nz) < 0) ok = 0;
    if (qfl::parsearch_int("nblockdiv", list, &p->nblockdiv) < 0) ok = 0;
    if (qfl::parsearch_int("nthreads", list, &p->nthreads) < 0) ok = 0;
    if (qfl::parsearch_int("operatingmode", list, &p->operatingmode) < 0) ok = 0;
    if (qfl::parsearch_int("verbosity", list, &p->verbosity) < 0) ok = 0;
    if (qfl::parsearch_bool("isjulia", list, &p->isjulia) < 0) ok = 0;
    if (qfl::parsearch_cuvec3f("juliac", list, &p->juliac) < 0) ok = 0;
    if (qfl::parsearch_float("exponent", list, &p->exponent) < 0) ok = 0;
    if (qfl::parsearch_int("fractaliter", list, &p->fractaliter, 0) < 0) ok = 0;
    if (qfl::parsearch_float("threshold", list, &p->threshold) < 0) ok = 0;
    if (qfl::parsearch_float("freezethresh", list, &p->freezethresh) < 0) ok = 0;
    if (qfl::parsearch_float("scale", list, &p->scale) < 0) ok = 0;
    long last_format = -1;
    for (long i = 0; i < list->size(); ++i)
        if ((*list)[i].size() >= 2 && (*list)[i][0] == qor::qorstring("outputformat")) last_format = i;
    if (last_format >= 0 && !qfl::parse_outputformat_value((*list)[last_format][1].cstring, &p->outputformat)) ok = 0;
    if (qfl::parsearch_engine("engine", list, &p->engine) < 0) ok = 0;
    if (qfl::parsearch_fieldmath("fieldmath", list, &p->fieldmath) < 0) ok = 0;
    return ok ? 1 : -1;
}

// Standard error goes to a file while the reader runs, so its messages can
// be judged: each ends with a line feed, and none holds another control
// character, an escape sequence's start included.
class captured_stderr {
public:
    explicit captured_stderr(const std::string& path) : path_(path)
    {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
    }
    // Restores standard error and returns what was written meanwhile.
    std::string finish()
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::string text;
        if (FILE* fp = std::fopen(path_.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
            std::fclose(fp);
        }
        std::remove(path_.c_str());
        return text;
    }

private:
    std::string path_;
    int saved_ = -1;
};

// Messages quote at most 80 bytes of the file (each byte at most four as
// an escape), so a line stays short whatever the file holds.
constexpr size_t message_max = 1024;

bool messages_well_formed(const std::string& text)
{
    if (!text.empty() && text.back() != '\n') return false;
    size_t line_start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            if (i - line_start > message_max) return false;
            line_start = i + 1;
        }
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = input_path();
    static const std::string errpath = path + ".err";
    if (!write_file(path, data, size)) return 0;

    captured_stderr capture(errpath);
    qfl::inputpars direct;
    const int res = qfl::parse_input(path.c_str(), &direct);

    qfl::stringpars_t list;
    const int loaded = qfl::load_inputfile(path.c_str(), &list);
    std::remove(path.c_str());
    if (!messages_well_formed(capture.finish())) std::abort();
    if (loaded < 0) {
        if (res >= 0) std::abort();  // the same file read once and refused the next time
        return 0;
    }
    for (long i = 0; i < list.size(); ++i) {
        if (list[i].size() != 2 || !well_formed(list[i][0]) || !well_formed(list[i][1])) std::abort();
    }
    qfl::inputpars looked_up;
    const int lres = lookup_all(&list, &looked_up);
    if (lres != res || !same_record(direct, looked_up)) std::abort();
    return 0;
}
