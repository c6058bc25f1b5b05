// The compiled extension `duradud._duradud`. The public names live in the
// `duradud` package; this is what they stand on.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "Core.h"
#include "component/Dispatch.h"
#if __has_include("state/Units.h")
#include "state/Units.h"
#else
#include <cmath>
#include <stdexcept>
namespace dd::units {
inline double positive(double v, const char* what) {
  if (!(v > 0) || !std::isfinite(v)) throw std::invalid_argument(std::string(what) + " must be a positive number");
  return v;
}
inline double nmToEv(double nm) { return 1239.84198 / positive(nm, "wavelength"); }
inline double evToNm(double ev) { return 1239.84198 / positive(ev, "photon energy"); }
inline double nmToWavenumber(double nm) { return 1e7 / positive(nm, "wavelength"); }
inline double wavenumberToNm(double k) { return 1e7 / positive(k, "wavenumber"); }
inline double ramanShift(double nm, double ex) { return 1e7 / positive(ex, "excitation") - 1e7 / positive(nm, "wavelength"); }
inline double ramanToNm(double shift, double ex) { return 1e7 / positive(1e7 / positive(ex, "excitation") - shift, "absolute wavenumber"); }
}  // namespace dd::units
#endif

namespace py = pybind11;
using dd::py::Core;
using dd::py::Pending;

namespace {

const char* kindName(dd::MemberKind k) {
  switch (k) {
    case dd::MemberKind::PropertyGet: return "get";
    case dd::MemberKind::PropertyPut: return "put";
    case dd::MemberKind::PropertyGetPut: return "getput";
    case dd::MemberKind::Method: return "method";
  }
  return "method";
}

const char* typeName(dd::ValueType t) {
  switch (t) {
    case dd::ValueType::None: return "none";
    case dd::ValueType::I16: return "i16";
    case dd::ValueType::I32: return "i32";
    case dd::ValueType::Double: return "double";
    case dd::ValueType::Text: return "text";
    case dd::ValueType::Bool: return "bool";
    case dd::ValueType::BoolRef: return "boolref";
    case dd::ValueType::DoubleArrayRef: return "doublearray";
  }
  return "none";
}

// Unit conversions raise ValueError for values that have no wavelength.
template <class F>
double convert(F&& f, double v) {
  try {
    return f(v);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  } catch (const std::domain_error& e) {
    throw py::value_error(e.what());
  } catch (const std::out_of_range& e) {
    throw py::value_error(e.what());
  }
}

}  // namespace

PYBIND11_MODULE(_duradud, m) {
  m.doc() = "Compiled core of the duradud package (use the duradud package, not this).";

  py::class_<Pending, std::shared_ptr<Pending>>(m, "Pending")
      .def_property_readonly("done", &Pending::done)
      .def_property_readonly("stopped", &Pending::stopped)
      .def("wait", &Pending::wait, py::arg("timeout") = py::none(), py::arg("stop_on_interrupt") = true)
      .def("result", &Pending::result);

  py::class_<Core, std::shared_ptr<Core>>(m, "Core")
      .def(py::init(&Core::create), py::arg("port"), py::arg("language"), py::arg("answer_yes"),
           py::arg("sim_time_scale") = 1.0)
      .def("connect", &Core::connect)
      .def("close", &Core::close)
      .def("shutdown", &Core::shutdown, py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("is_shut_down", &Core::isShutDown)
      .def_property_readonly("wavelength", &Core::wavelength)
      .def_property_readonly("busy", &Core::busy)
      .def_property_readonly("connected", &Core::connected)
      .def_property_readonly("device", &Core::device)
      .def("state", &Core::state)
      .def("move", &Core::move)
      .def("operation", &Core::operation)
      .def("invoke", &Core::invoke)
      .def("stop", &Core::stop, py::call_guard<py::gil_scoped_release>())
      .def("set_listener", &Core::setListener)
      .def("clear_listener", &Core::clearListener)
      .def("set_answer_yes", &Core::setAnswerYes, py::call_guard<py::gil_scoped_release>())
      .def("when_done", &Core::whenDone);

  m.def("members", [] {
    py::list out;
    for (const auto& mi : dd::dispatchTable()) {
      py::list params;
      for (const auto& p : mi.params) params.append(py::make_tuple(std::string(p.name), typeName(p.type)));
      out.append(py::make_tuple(std::string(mi.name), mi.dispId, kindName(mi.kind), params, typeName(mi.result)));
    }
    return out;
  });

  m.def("shutdown_all", &Core::shutdownAll);

  m.def("nm_to_ev", [](double nm) { return convert([](double v) { return dd::units::nmToEv(v); }, nm); });
  m.def("ev_to_nm", [](double ev) { return convert([](double v) { return dd::units::evToNm(v); }, ev); });
  m.def("nm_to_wavenumber", [](double nm) { return convert([](double v) { return dd::units::nmToWavenumber(v); }, nm); });
  m.def("wavenumber_to_nm", [](double k) { return convert([](double v) { return dd::units::wavenumberToNm(v); }, k); });
  m.def("raman_shift", [](double nm, double excitationNm) {
    try {
      return dd::units::ramanShift(nm, excitationNm);
    } catch (const std::exception& e) {
      throw py::value_error(e.what());
    }
  });
  m.def("raman_to_nm", [](double shift, double excitationNm) {
    try {
      return dd::units::ramanToNm(shift, excitationNm);
    } catch (const std::exception& e) {
      throw py::value_error(e.what());
    }
  });

  // The interpreter's end shuts every monochromator down while Python still runs.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { Core::shutdownAll(); }));
}
