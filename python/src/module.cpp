// The compiled extension `duradud._duradud`. The public names live in the
// `duradud` package; this is what they stand on.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "Core.h"
#include "component/Dispatch.h"
#include "state/Units.h"

namespace py = pybind11;
using dd::py::Core;
using dd::py::Pending;

namespace {

// Maps a dispatch member kind to the short tag members() reports; a value outside the listed cases
// falls through to "method".
const char* kindName(dd::MemberKind k) {
  switch (k) {
    case dd::MemberKind::PropertyGet: return "get";
    case dd::MemberKind::PropertyPut: return "put";
    case dd::MemberKind::PropertyGetPut: return "getput";
    case dd::MemberKind::Method: return "method";
  }
  return "method";
}

// Maps a parameter or result type to the tag members() reports; a value outside the listed cases
// falls through to "none".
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
  // Only these three standard exceptions become Python ValueError; any other exception leaves
  // unchanged and is handled by pybind11's own translation.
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

// The version string is built from the DD_VERSION_* macros, so it is fixed when the extension is
// compiled.
PYBIND11_MODULE(_duradud, m) {
  m.doc() = "Compiled core of the duradud package (use the duradud package, not this).";
  m.attr("__version__") = std::to_string(DD_VERSION_MAJOR) + "." + std::to_string(DD_VERSION_MINOR) + "." +
                          std::to_string(DD_VERSION_PATCH);

  // The shared_ptr holder matches the std::shared_ptr<Pending> that Core's methods return, so
  // Python shares ownership with any C++ code that still holds the same operation.
  py::class_<Pending, std::shared_ptr<Pending>>(m, "Pending")
      .def_property_readonly("done", &Pending::done)
      .def_property_readonly("stopped", &Pending::stopped)
      .def_property_readonly("ended", &Pending::ended)
      .def("wait", &Pending::wait, py::arg("timeout") = py::none(), py::arg("stop_on_interrupt") = true)
      .def("result", &Pending::result);

  // Construction goes through Core::create so the object is owned by a shared_ptr from the start,
  // which enable_shared_from_this and the weak_ptr in each Pending need. shutdown, stop, restop
  // and set_answer_yes drop the GIL for the whole call; stop can wait up to its timeout, and
  // holding the GIL then would block every other Python thread.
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
      .def("stop", &Core::stop, py::arg("timeout") = 2.0, py::call_guard<py::gil_scoped_release>())
      .def("restop", &Core::restop, py::call_guard<py::gil_scoped_release>())
      .def("set_listener", &Core::setListener)
      .def("clear_listener", &Core::clearListener)
      .def("set_answer_yes", &Core::setAnswerYes, py::call_guard<py::gil_scoped_release>())
      .def("when_done", &Core::whenDone);

  // Each member becomes a tuple (name, dispatch id, kind tag, [(parameter name, type tag), ...],
  // result type tag), in dispatch-table order.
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

  // Each conversion goes through convert, so invalid_argument, domain_error and out_of_range from
  // the units code reach Python as ValueError.
  m.def("nm_to_ev", [](double nm) { return convert([](double v) { return dd::units::nmToEv(v); }, nm); });
  m.def("ev_to_nm", [](double ev) { return convert([](double v) { return dd::units::evToNm(v); }, ev); });
  m.def("nm_to_wavenumber", [](double nm) { return convert([](double v) { return dd::units::nmToWavenumber(v); }, nm); });
  m.def("wavenumber_to_nm", [](double k) { return convert([](double v) { return dd::units::wavenumberToNm(v); }, k); });
  // Unlike convert, this catches every std::exception and turns it into ValueError.
  m.def("raman_shift", [](double excitationNm, double nm) {
    try {
      return dd::units::ramanShift(excitationNm, nm);
    } catch (const std::exception& e) {
      throw py::value_error(e.what());
    }
  });
  m.def("raman_to_nm", [](double excitationNm, double shift) {
    try {
      return dd::units::ramanShiftToNm(excitationNm, shift);
    } catch (const std::exception& e) {
      throw py::value_error(e.what());
    }
  });

  // The interpreter's end shuts every monochromator down while Python still runs.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { Core::shutdownAll(); }));
}
