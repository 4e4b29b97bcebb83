// The Python module: the program's three modes, its file output and its
// area sweep, taking the parameter-file keys as keyword arguments.
//
// Each keyword becomes one KEY=VALUE override read by the parameter reader
// exactly as a --set on the command line, so values are checked as in a
// file and refusals have the program's texts. The reader and the modes
// front report on the standard streams; while a call runs they go to a
// scratch file, and the lines come back to Python: an error as the
// exception's message, warnings as Python warnings. Meshing runs with the
// GIL released, and every run stops at Ctrl-C with KeyboardInterrupt.
//
// Arrays are made with their strides given, never from a dtype's item
// size: pybind11 before 2.12 reads that size at numpy 1's place in the
// descriptor, and under numpy 2 it gets strides of 0 (every element one
// value). Result arrays hold their memory: numpy's own, or the mesh's
// vectors through a capsule that frees them with the last array.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "library/mesher.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "front/modes.hpp"
#include "qorcufracls_parseinputfile.hpp"
#include "sweep/sweep.hpp"
#include "mesh_io/mesh_welder.hpp"

namespace py = pybind11;
namespace qfl = qorcuda::fractallevelset;

namespace {

// Sends standard output and standard error to a scratch file for its
// lifetime, and hands back what was written. One at a time per process.
class captured_streams {
public:
    captured_streams() : lock_(mutex())
    {
        std::fflush(stdout);
        std::fflush(stderr);
        scratch_ = std::tmpfile();
        if (scratch_ == nullptr) return;
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        dup2(fileno(scratch_), 1);
        dup2(fileno(scratch_), 2);
    }
    ~captured_streams() { restore(); }

    // Restores the streams and returns the lines written meanwhile.
    std::vector<std::string> lines()
    {
        restore();
        std::vector<std::string> out;
        if (scratch_ == nullptr) return out;
        std::rewind(scratch_);
        std::string line;
        for (int c; (c = std::fgetc(scratch_)) != EOF;) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line.push_back(char(c));
            }
        }
        if (!line.empty()) out.push_back(line);
        std::fclose(scratch_);
        scratch_ = nullptr;
        return out;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    void restore()
    {
        if (saved_out_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }

    std::lock_guard<std::mutex> lock_;
    std::FILE* scratch_ = nullptr;
    int saved_out_ = -1, saved_err_ = -1;
};

// The failure's line: the last line that reports an error, else the last.
std::string error_line(const std::vector<std::string>& lines, const char* fallback)
{
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->find("error") != std::string::npos) return *it;
    return lines.empty() ? fallback : lines.back();
}

// Warnings become Python warnings; any other line (the process's own output
// caught meanwhile) goes on to standard output, so nothing is lost.
void pass_on(const std::vector<std::string>& lines, const std::string& raised = std::string())
{
    bool raised_seen = false;
    for (const std::string& l : lines) {
        if (!raised_seen && !raised.empty() && l == raised) {
            raised_seen = true;
            continue;
        }
        if (l.find(" warning: ") != std::string::npos) {
            if (PyErr_WarnEx(PyExc_UserWarning, l.c_str(), 1) != 0) throw py::error_already_set();
            continue;
        }
        std::printf("%s\n", l.c_str());
    }
    std::fflush(stdout);
}

// A keyword's value as the text a parameter file would hold.
std::string value_text(const py::handle& v)
{
    // numpy's booleans are no Python bool; their text "False" would read as true.
    static const py::handle numpy_bool = py::object(py::module_::import("numpy").attr("bool_")).release();
    if (py::isinstance<py::bool_>(v) || py::isinstance(v, numpy_bool)) return PyObject_IsTrue(v.ptr()) == 1 ? "1" : "0";
    if (py::isinstance<py::str>(v)) return v.cast<std::string>();
    // str, not repr: numpy's scalars show their type in repr ("np.float64(1.5)").
    if (py::isinstance<py::sequence>(v) || py::isinstance<py::array>(v)) {
        std::string s = "(";
        bool first = true;
        for (const py::handle item : v) {
            if (!first) s += ",";
            s += value_text(item);
            first = false;
        }
        return s + ")";
    }
    return py::str(v).cast<std::string>();
}

// The settings of the keywords over the defaults, as the program reads them.
qfl::inputpars settings(const py::kwargs& keys)
{
    std::vector<std::string> overrides;
    for (const auto& kv : keys) overrides.push_back(kv.first.cast<std::string>() + "=" + value_text(kv.second));
    qfl::inputpars pars;
    int r;
    std::vector<std::string> lines;
    {
        captured_streams capture;
        r = qfl::parse_settings(nullptr, overrides, &pars);
        lines = capture.lines();
    }
    if (r != 1) {
        const std::string line = error_line(lines, "parse_input error: the settings were refused");
        pass_on(lines, line);
        throw py::value_error(line);
    }
    pass_on(lines);
    return pars;
}

// Lets Ctrl-C stop a run: between steps the calling thread takes the GIL
// and asks Python for pending signals; the KeyboardInterrupt is raised once
// the run has stopped.
class interruptible {
public:
    interruptible()
    {
        observer.cancelled = [this] {
            if (stopped_) return true;
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) {
                error_ = std::make_unique<py::error_already_set>();
                stopped_ = true;
            }
            return stopped_.load();
        };
    }
    // With the GIL held, after the run.
    void raise_if_stopped()
    {
        if (error_) throw py::error_already_set(*error_);
    }
    // The first Python error of a callback, taken with the GIL held.
    void stop_with_current_error()
    {
        if (!error_) error_ = std::make_unique<py::error_already_set>();
        stopped_ = true;
    }
    bool stopped() const { return stopped_; }

    qfl::mt_observer observer;

private:
    std::atomic<bool> stopped_{false};
    std::unique_ptr<py::error_already_set> error_;
};

// Runs `run` without the GIL and with the streams captured; a run that
// Ctrl-C stopped raises KeyboardInterrupt, any other result of false
// RuntimeError with the run's failure line, as `worded` gives it.
template <typename Run>
void run_mode(Run&& run, interruptible& stop, std::string (*worded)(const std::string&) = nullptr)
{
    bool ok;
    std::vector<std::string> lines;
    {
        py::gil_scoped_release nogil;
        captured_streams capture;
        ok = run(&stop.observer);
        lines = capture.lines();
    }
    if (stop.stopped()) {
        // The interrupt says it better than the front's "cancelled" line.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.find(" was cancelled") != std::string::npos; }),
                    lines.end());
        pass_on(lines);
        stop.raise_if_stopped();
    }
    if (!ok) {
        const std::string line = error_line(lines, "qorcufracls error: the run failed");
        pass_on(lines, line);
        throw std::runtime_error(worded != nullptr ? worded(line) : line);
    }
    pass_on(lines);
}

// A 1-D array of n elements in numpy's own memory.
template <typename T>
py::array_t<T> owned_array(size_t n)
{
    return py::array_t<T>({py::ssize_t(n)}, {py::ssize_t(sizeof(T))});
}

// The welded mesh as two arrays that own the collector's vectors: no copy.
py::tuple welded_arrays(std::unique_ptr<qfl::welded_mesh_collector> sink)
{
    const py::ssize_t nv = py::ssize_t(sink->vertices.size() / 3), nf = py::ssize_t(sink->faces.size() / 3);
    auto* owner = sink.release();
    py::capsule free_it(owner, [](void* p) { delete static_cast<qfl::welded_mesh_collector*>(p); });
    // Strides given: pybind11 before 2.12 reads the item size from numpy's
    // descriptor layout, which numpy 2 changed.
    const py::ssize_t fsz = sizeof(float), isz = sizeof(int32_t);
    py::array_t<float> vertices({nv, py::ssize_t(3)}, {3 * fsz, fsz}, owner->vertices.data(), free_it);
    py::array_t<int32_t> faces({nf, py::ssize_t(3)}, {3 * isz, isz}, owner->faces.data(), free_it);
    return py::make_tuple(vertices, faces);
}

qorcuda::cuvec3f corner(const py::sequence& s, const char* name)
{
    if (py::len(s) != 3) throw py::value_error(std::string("mesh_field error: ") + name + " needs 3 numbers");
    const qorcuda::cuvec3f c(s[0].cast<float>(), s[1].cast<float>(), s[2].cast<float>());
    // A NaN corner compares false with everything: the box would mesh as empty.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
        char text[96];
        std::snprintf(text, sizeof text, "(%g, %g, %g)", double(c.x), double(c.y), double(c.z));
        throw py::value_error(std::string("mesh_field error: ") + name + " = " + text + " is not finite");
    }
    return c;
}

// The field's values for a row as float32: numbers, or an array of them
// (bool, integer or float). Anything else (a string, None, objects) raises
// TypeError naming what was given; numpy would convert a string of digits.
py::array_t<float, py::array::c_style | py::array::forcecast> field_values(const py::object& given)
{
    const bool text = py::isinstance<py::str>(given) || py::isinstance<py::bytes>(given);
    const py::array a = text ? py::array() : py::array::ensure(given);
    if (text || !a || std::strchr("biuf", a.dtype().kind()) == nullptr) {
        PyErr_Clear();
        std::string what = py::str(py::type::handle_of(given).attr("__name__")).cast<std::string>();
        if (a && !text) what += " of " + py::str(a.dtype()).cast<std::string>();
        throw py::type_error("mesh_field error: the field returned " + what + ", not numbers");
    }
    auto values = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!values) throw py::error_already_set();
    return values;
}

py::tuple mesh_field(const py::function& f, const py::sequence& lo, const py::sequence& hi, const py::object& n)
{
    qfl::mesh_grid grid{corner(lo, "xyz_min"), corner(hi, "xyz_max"), 0, 0, 0};
    if (py::isinstance<py::sequence>(n)) {
        const py::sequence c = n.cast<py::sequence>();
        if (py::len(c) != 3) throw py::value_error("mesh_field error: n needs 1 or 3 counts");
        grid.Nx = c[0].cast<int>();
        grid.Ny = c[1].cast<int>();
        grid.Nz = c[2].cast<int>();
    } else {
        grid.Nx = grid.Ny = grid.Nz = n.cast<int>();
    }
    interruptible run;
    const qfl::mt_row_field rows = [&f, &run](const float* xs, long k, float y, float z, float* out) {
        if (!run.stopped()) {
            py::gil_scoped_acquire gil;
            try {
                py::array_t<float> x({py::ssize_t(k)}, {py::ssize_t(sizeof(float))}, xs);
                const auto values = field_values(f(x, y, z));
                if (values.size() == k || values.size() == 1) {
                    const float* v = values.data();
                    for (long i = 0; i < k; ++i) out[i] = v[values.size() == 1 ? 0 : i];
                    return;
                }
                PyErr_SetString(PyExc_ValueError, ("mesh_field error: the field gave " + std::to_string(values.size()) +
                                                   " values for a row of " + std::to_string(k) + " points")
                                                      .c_str());
                run.stop_with_current_error();
            } catch (py::error_already_set& e) {
                e.restore();
                run.stop_with_current_error();
            } catch (py::builtin_exception& e) {
                e.set_error();
                run.stop_with_current_error();
            }
        }
        for (long i = 0; i < k; ++i) out[i] = std::numeric_limits<float>::quiet_NaN();
    };
    // pybind11 sets up its numpy bindings in a function-local static on first
    // use. Done first on a pool thread, it could deadlock: the interpreter may
    // hand the GIL to another row while the import runs, and that row then
    // waits on the static holding the GIL. So it is done here, once.
    py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(py::array_t<float>(1));
    auto sink = std::make_unique<qfl::welded_mesh_collector>();
    std::string why;
    bool ok;
    {
        py::gil_scoped_release nogil;
        ok = qfl::mesh_field_rows(grid, rows, *sink, &run.observer, &why);
    }
    run.raise_if_stopped();
    if (!ok) throw std::runtime_error(why);
    return welded_arrays(std::move(sink));
}

py::tuple mesh(const py::kwargs& keys)
{
    const qfl::inputpars pars = settings(keys);
    const qfl::marchingtet_pars rec = qfl::run_record(pars);
    auto sink = std::make_unique<qfl::welded_mesh_collector>();
    interruptible run;
    run_mode(
        [&](const qfl::mt_observer* watch) {
            return qfl::mt_mode_mesh(rec, *sink, pars.nblockdiv, pars.nthreads, 0, qfl::mt_engine::automatic,
                                     watch) == 1;
        },
        run);
    return welded_arrays(std::move(sink));
}

long count(const py::kwargs& keys)
{
    const qfl::inputpars pars = settings(keys);
    const qfl::marchingtet_pars rec = qfl::run_record(pars);
    long n = -1;
    interruptible run;
    run_mode(
        [&](const qfl::mt_observer* watch) {
            n = qfl::mt_mode_count(rec, pars.nblockdiv, pars.nthreads, 0, qfl::mt_engine::automatic, watch);
            return n >= 0;
        },
        run);
    return n;
}

float area(const py::kwargs& keys)
{
    const qfl::inputpars pars = settings(keys);
    const qfl::marchingtet_pars rec = qfl::run_record(pars);
    float a = 0.0f;
    interruptible run;
    run_mode(
        [&](const qfl::mt_observer* watch) {
            return qfl::mt_mode_area(rec, pars.nblockdiv, pars.nthreads, a, qfl::mt_engine::automatic, nullptr,
                                     watch) == 1;
        },
        run);
    return a;
}

void write_file(const std::string& path, const py::kwargs& keys)
{
    const qfl::inputpars pars = settings(keys);
    const qfl::marchingtet_pars rec = qfl::run_record(pars);
    interruptible run;
    // The sink is gone before the interrupt is raised: a stopped write
    // leaves no file, and an existing one as it was.
    run_mode(
        [&](const qfl::mt_observer* watch) {
            std::string err;
            std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(pars, path.c_str(), err);
            if (!sink) {
                std::fprintf(stderr, "%s\n", err.c_str());
                return false;
            }
            return qfl::mt_mode_mesh(rec, *sink, pars.nblockdiv, pars.nthreads, 0, qfl::mt_engine::automatic,
                                     watch) == 1;
        },
        run, &qfl::output_failure_line);
}

// A list of resolutions or a fit range as the command line's text: a
// string as it is, a sequence as its items' texts joined by `sep`.
std::string sweep_text(const py::handle& v, const char* sep)
{
    if (py::isinstance<py::str>(v)) return v.cast<std::string>();
    std::string s;
    bool first = true;
    for (const py::handle item : v) {
        if (!first) s += sep;
        s += py::str(item).cast<std::string>();
        first = false;
    }
    return s;
}

template <typename T>
py::array_t<T> column(const std::vector<qfl::sweep_row>& rows, T (*get)(const qfl::sweep_row&))
{
    py::array_t<T> a = owned_array<T>(rows.size());
    T* p = a.mutable_data();
    for (size_t i = 0; i < rows.size(); ++i) p[i] = get(rows[i]);
    return a;
}

py::dict sweep(const py::object& ns, const py::object& fit_range, const py::kwargs& keys)
{
    // The list and the range go through the command line's own parsers, so
    // they are refused with its texts.
    if (!py::isinstance<py::str>(ns) && !py::isinstance<py::sequence>(ns) && !py::isinstance<py::array>(ns))
        throw py::type_error("sweep error: ns must be a sequence of whole numbers or a text such as \"32,64,128\"");
    qfl::sweep_options options;
    std::string error;
    if (!qfl::parse_sweep_list(sweep_text(ns, ","), options.sizes, error)) throw py::value_error(error);
    if (!fit_range.is_none()) {
        if (!py::isinstance<py::str>(fit_range) && (!py::isinstance<py::sequence>(fit_range) || py::len(fit_range) != 2))
            throw py::value_error("sweep error: fit_range must be (a, b) or \"a..b\"");
        if (!qfl::parse_sweep_range(sweep_text(fit_range, ".."), options.range_first, options.range_last, error))
            throw py::value_error(error);
    }
    const qfl::inputpars pars = settings(keys);
    if (!qfl::sweep_check(pars, options, error)) throw py::value_error(error);
    qfl::sweep_result result;
    // A failed run raises the modes front's line, the reason, rather than
    // the sweep's own line after it.
    interruptible run;
    run_mode(
        [&](const qfl::mt_observer* watch) {
            return qfl::sweep_run(pars, options, result, qfl::sweep_progress(), error, watch);
        },
        run);
    if (!result.fit.ok && PyErr_WarnEx(PyExc_UserWarning, qfl::sweep_no_dimension, 1) != 0)
        throw py::error_already_set();

    const auto& rows = result.rows;
    py::dict out;
    out["n"] = column<int64_t>(rows, [](const qfl::sweep_row& r) { return int64_t(r.n); });
    out["cells"] = column<int64_t>(rows, [](const qfl::sweep_row& r) { return int64_t(r.cells); });
    out["triangles"] = column<int64_t>(rows, [](const qfl::sweep_row& r) { return int64_t(r.triangles); });
    out["area"] = column<double>(rows, [](const qfl::sweep_row& r) { return double(r.area); });
    out["area_per_face"] = column<double>(rows, [](const qfl::sweep_row& r) { return r.area_per_face; });
    out["seconds"] = column<double>(rows, [](const qfl::sweep_row& r) { return r.seconds; });
    py::array_t<double> slopes = owned_array<double>(result.slope.size());
    std::copy(result.slope.begin(), result.slope.end(), slopes.mutable_data());
    out["local_slopes"] = slopes;
    if (result.fit.ok) {
        py::dict fit;
        fit["dimension"] = result.fit.dimension;
        fit["error"] = result.fit.error;
        fit["range"] = py::make_tuple(result.fit.n_first, result.fit.n_last);
        fit["line"] = qfl::sweep_fit_line(result.fit);
        out["fit"] = fit;
    } else {
        out["fit"] = py::none();
    }
    return out;
}

} // namespace

PYBIND11_MODULE(qorcufracls, m)
{
    m.doc() = "Meshes the zero level set of a 3-D escape-time fractal with marching tetrahedra.\n\n"
              "Every function takes the parameter-file keys as keyword arguments (xyz_min=(-1.2,-1.2,-1.2), "
              "Nx=64, fractaliter=0, threshold=1.0, ...); keys not given keep the program's defaults. "
              "Refused settings raise ValueError, failed runs RuntimeError, with the program's texts; Ctrl-C stops "
              "any call with KeyboardInterrupt (a stopped write() leaves no file). "
              "sweep() gives the area sweep as a dict of numpy arrays (n, cells, triangles, area, area_per_face, "
              "seconds, local_slopes) and its fit (a dict of dimension, error, range and line, or None).";
    m.def("mesh", &mesh,
          "mesh(**keys) -> (vertices, faces): the welded mesh, vertices float32 (N, 3), faces int32 (M, 3) "
          "with the triangles' winding (the vertices and faces of the PLY file).");
    m.def("mesh_field", &mesh_field, py::arg("f"), py::arg("xyz_min"), py::arg("xyz_max"), py::arg("n"),
          "mesh_field(f, xyz_min, xyz_max, n) -> (vertices, faces): the welded mesh of the zero level set of "
          "f(x, y, z) over the box, n cells along each axis (or (nx, ny, nz)). f is called once per row of "
          "sample points with x a float32 array and y, z floats, and returns the row's values (numpy "
          "arithmetic does this as written for scalars); an exception it raises stops the run and is raised, and "
          "a result that is not numbers (a string, None) raises TypeError. A corner that is not finite raises "
          "ValueError.");
    m.def("count", &count, "count(**keys) -> int: the number of triangles (operating mode 2).");
    m.def("area", &area, "area(**keys) -> float: the total area of the triangles (operating mode 3).");
    m.def("sweep", &sweep, py::arg("ns"), py::arg("fit_range") = py::none(),
          "sweep(ns, fit_range=None, **keys) -> dict: the area sweep of the command line's --sweep. ns lists "
          "the cells along the longest side of the box (\"32,64,128\" or [32, 64, 128]: at least three distinct "
          "whole numbers, in any order); fit_range (a, b) or \"a..b\" limits the fit to a <= n <= b (default: "
          "all). The box and the field come from the keys; the grid counts are ignored. The dict holds one numpy "
          "array per column, in increasing n: n, cells, triangles (int64), area, area_per_face (area / h^2, h the "
          "cell edge along the longest side), seconds (wall time of each resolution) and local_slopes (d log "
          "area_per_face / d log n from the resolution before; NaN for the first), all float64; and fit: "
          "{dimension, error (standard error of the slope), range (a, b) of the resolutions fitted, line (the "
          "program's 'dimension = D \u00b1 e (n = a..b)')}, or None with a UserWarning when an area in the fit "
          "range is zero or not a number. A bad list or range raises ValueError with the program's text. With "
          "a finite fractaliter the local slopes fall towards 2 at fine grids: the fit describes the scales "
          "swept, not a limit.");
    m.def("write", &write_file, py::arg("path"),
          "write(path, **keys): writes the mesh file; its format is the outputformat key (stl, stlbinary, ply) "
          "or else the path's extension.");
}
