# SPDX-License-Identifier: Apache-2.0
"""The package as a user meets it: the type stubs describe the functions that exist, with the
same parameters and defaults."""

import ast
import inspect
import pathlib

import pytest

import tarvo
import tarvo.dataset


def _stub_functions(module):
    """Functions and methods of a module's stubs by name; classes and annotated names too
    (as None)."""
    tree = ast.parse(pathlib.Path(module.__file__).with_name("__init__.pyi").read_text())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            found[node.target.id] = None
        elif isinstance(node, ast.ClassDef):
            found[node.name] = None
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


@pytest.mark.parametrize("module, public", [
    (tarvo, ("convert", "mosaic", "load_mosaic", "Converter.__init__", "Converter.run",
             "Converter.close")),
    (tarvo.dataset, ("convert_files", "open", "read_manifest", "local_cluster", "main",
                     "Reader.__init__", "Reader.__getitem__", "Reader.index", "Reader.shards")),
])
def test_stubs_match_the_package(module, public):
    stubs = _stub_functions(module)
    for name in public:
        obj = module
        for part in name.split("."):
            obj = getattr(obj, part)
        assert stubs.get(name) is not None, f"{name} has no stub"
        assert _stub_parameters(stubs[name]) == _runtime_parameters(obj), name
    assert set(module.__all__) <= set(stubs)


def test_help_names_every_parameter():
    for obj in (tarvo.convert, tarvo.Converter, tarvo.Converter.run, tarvo.load_mosaic,
                tarvo.mosaic):
        doc = inspect.getdoc(obj)
        for name, _, _ in _runtime_parameters(obj.__init__ if obj is tarvo.Converter else obj):
            assert name in doc, f"{obj.__qualname__}: {name} is not described"
