# SPDX-License-Identifier: Apache-2.0
"""The package as a user meets it: the type stubs describe the functions that exist, with the
same parameters and defaults."""

import ast
import inspect
import pathlib

import tarvo

STUBS = pathlib.Path(tarvo.__file__).with_name("__init__.pyi")


def _stub_functions():
    tree = ast.parse(STUBS.read_text())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = node
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    found[f"{node.name}.{item.name}"] = item
    return found


def _stub_parameters(fn):
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + a.defaults
    params = [(p.arg, "positional", d is not None and ast.literal_eval(d))
              for p, d in zip(positional, defaults)]
    params += [(p.arg, "keyword", d is not None and ast.literal_eval(d))
               for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return [p for p in params if p[0] != "self"]


def _runtime_parameters(obj):
    params = []
    for p in inspect.signature(obj).parameters.values():
        if p.name == "self" or p.kind == p.VAR_POSITIONAL:
            continue
        kind = "keyword" if p.kind == p.KEYWORD_ONLY else "positional"
        params.append((p.name, kind, p.default is not p.empty and p.default))
    return params


def test_stubs_match_the_package():
    stubs = _stub_functions()
    public = {
        "convert": tarvo.convert,
        "mosaic": tarvo.mosaic,
        "load_mosaic": tarvo.load_mosaic,
        "Converter.__init__": tarvo.Converter.__init__,
        "Converter.run": tarvo.Converter.run,
        "Converter.close": tarvo.Converter.close,
    }
    for name, obj in public.items():
        assert name in stubs, f"{name} has no stub"
        assert _stub_parameters(stubs[name]) == _runtime_parameters(obj), name
    assert set(tarvo.__all__) <= {n for n in stubs} | {"Converter", "ORDERS", "LAYOUTS"}


def test_help_names_every_parameter():
    for obj in (tarvo.convert, tarvo.Converter, tarvo.Converter.run, tarvo.load_mosaic,
                tarvo.mosaic):
        doc = inspect.getdoc(obj)
        for name, _, _ in _runtime_parameters(obj.__init__ if obj is tarvo.Converter else obj):
            assert name in doc, f"{obj.__qualname__}: {name} is not described"
