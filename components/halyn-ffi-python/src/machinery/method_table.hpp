// Registration of a method table (halyn/ffi_common/method_table.hpp): every
// row becomes one method of the class, with no binding code of its own.
//
// A row's method binds its arguments like any other entry (arguments.hpp:
// the signature line and docstring come from the row), converts each by its
// kind with the interpreter lock held, then runs the row's body through
// `call_bridge`; the request text is read and the result written with the
// lock released. It answers the result as a str, or None for a row without
// result.
//
// Registration needs the interpreter lock; the registered methods may run on
// any number of threads at once.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/ffi_common/method_table.hpp"
#include "machinery/arguments.hpp"

namespace halyn_ffi_python {

// One row as its methods see it.
class BoundRow {
 public:
  BoundRow(std::string_view class_name, const halyn_ffi_common::MethodRow& row);

  // The row's arguments, bound and converted, in order.
  std::vector<halyn_ffi_common::RowValue> values(const pybind11::args& args, const pybind11::kwargs& kwargs) const;
  // Runs the row's body on `client`: a str, or None.
  pybind11::object call(halyn_ffi_common::Client client, std::vector<halyn_ffi_common::RowValue> values) const;

  const char* docstring() const { return docstring_; }

 private:
  struct Param {
    halyn_ffi_common::RowParam param;
    // The value taken when the parameter is left out; monostate for None.
    halyn_ffi_common::RowValue fallback;
  };

  const halyn_ffi_common::MethodRow& row_;
  std::string qualified_name_;
  std::vector<Param> params_;
  SignatureShape shape_;
  const char* docstring_ = nullptr;
};

// Registers every row of `rows` on `cls`, whose instances hold the daemon
// client (`client`) the rows run on. The rows must outlive the process's
// interpreter (they are constants).
template <class Class>
void bind_method_table(Class& cls, std::span<const halyn_ffi_common::MethodRow> rows) {
  using Self = typename Class::type;
  const std::string class_name = pybind11::str(cls.attr("__name__"));
  for (const auto& row : rows) {
    auto bound = std::make_shared<const BoundRow>(class_name, row);
    cls.def(
        std::string(row.name).c_str(),
        [bound](Self& self, const pybind11::args& args, const pybind11::kwargs& kwargs) {
          return bound->call(self.client, bound->values(args, kwargs));
        },
        bound->docstring());
  }
}

}  // namespace halyn_ffi_python
