"""Runs mypy's stubtest (`python -m mypy.stubtest`, same arguments) with one
correction for pybind11 methods.

A method's docstring line is "name($self, a, b=None)", but pybind11 binds each
method's function to its function record, so `inspect` takes the function for
a bound one and drops `self` from the signature it reads off the class.
Stubtest would then see every method of the module without its instance
parameter. Here a function bound to a pybind11 record whose text signature
starts with "$self" gets its `self` back, as the positional-only parameter
that "$self" denotes; every other parameter is compared as inspect reads it.
"""

import inspect
import sys

import mypy.stubtest as stubtest

_inspect_signature = stubtest.safe_inspect_signature


def _is_pybind11_record(owner: object) -> bool:
    return owner is not None and type(owner).__module__ == "pybind11_builtins"


def _signature_with_self(runtime: object) -> "inspect.Signature | None":
    signature = _inspect_signature(runtime)
    text = getattr(runtime, "__text_signature__", None) or ""
    if signature is None or not text.startswith("($self") or not _is_pybind11_record(getattr(runtime, "__self__", None)):
        return signature
    instance = inspect.Parameter("self", inspect.Parameter.POSITIONAL_ONLY)
    return signature.replace(parameters=[instance, *signature.parameters.values()])


stubtest.safe_inspect_signature = _signature_with_self

if __name__ == "__main__":
    sys.exit(stubtest.main())
