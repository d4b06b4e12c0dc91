"""docs/python.md against the package: the calls its Signatures list shows
are the package's, parameter for parameter, and the calls its prose shows
name keywords that exist, with the defaults they have."""

from __future__ import annotations

import ast
import inspect
import re
from dataclasses import is_dataclass
from pathlib import Path
from typing import Any, Dict, List, Tuple

import pytest

import velbrin

DOC = (Path(__file__).resolve().parents[2] / "docs" / "python.md").read_text(encoding="utf-8")

# (name, kind, default) per parameter; inspect.Parameter.empty for none.
Parameters = List[Tuple[str, Any, Any]]


def documented_signatures() -> Dict[str, Parameters]:
    """The Signatures section's block: one call per entry, continued on
    indented lines."""
    section = DOC.split("\n## Signatures\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    entries: List[str] = []
    for line in block.splitlines():
        if line.startswith(" ") and entries:
            entries[-1] += " " + line.strip()
        elif line.strip():
            entries.append(line.strip())
    signatures = {}
    for entry in entries:
        name, _, rest = entry.partition("(")
        assert name not in signatures, f"{name} is listed twice"
        function = ast.parse(f"def f({rest}: pass").body[0]
        signatures[name] = parameters_of(function.args)
    return signatures


def parameters_of(arguments: ast.arguments) -> Parameters:
    # Defaults are written as expressions (4 << 30), evaluated with nothing
    # in scope.
    def value(node: ast.expr) -> Any:
        return eval(compile(ast.Expression(node), "docs/python.md", "eval"), {"__builtins__": {}})

    positional = arguments.posonlyargs + arguments.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(arguments.defaults)) + [
        value(node) for node in arguments.defaults
    ]
    out = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, d) for a, d in zip(positional, defaults)]
    for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults):
        shown = inspect.Parameter.empty if default is None else value(default)
        out.append((argument.arg, inspect.Parameter.KEYWORD_ONLY, shown))
    return out


def package_callables() -> Dict[str, Any]:
    """Every public function of velbrin, and every public class's
    constructor and methods, by the names the docs give them."""
    found: Dict[str, Any] = {}
    for name in velbrin.__all__:
        thing = getattr(velbrin, name)
        if inspect.isfunction(thing):
            found[f"velbrin.{name}"] = thing
        elif inspect.isclass(thing) and not is_dataclass(thing) and not issubclass(thing, BaseException):
            found[f"velbrin.{name}"] = thing
            for attribute, member in vars(thing).items():
                if inspect.isfunction(member) and not attribute.startswith("_"):
                    found[f"{name}.{attribute}"] = member
    return found


def actual(function: Any) -> Parameters:
    return [
        (p.name, p.kind, p.default)
        for p in inspect.signature(function).parameters.values()
        if p.name != "self"
    ]


SIGNATURES = documented_signatures()
CALLABLES = package_callables()


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_a_documented_signature_is_the_packages(name: str) -> None:
    assert name in CALLABLES, f"docs/python.md lists {name}, which the package does not have"
    assert SIGNATURES[name] == actual(CALLABLES[name])


def test_every_public_call_is_documented() -> None:
    assert sorted(set(CALLABLES) - set(SIGNATURES)) == []


@pytest.mark.parametrize(
    "name, argument",
    [
        ("match_file", "file"),
        ("scan_file", "file"),
        ("match_bytes", b"some bytes"),
        ("scan_bytes", b"some bytes"),
        ("match_text", "some text"),
        ("scan_text", "some text"),
    ],
)
def test_a_scan_accepts_every_keyword_its_signature_shows(
    index: velbrin.Index, tmp_path: Path, name: str, argument: Any
) -> None:
    # The keywords reach the call through **options, checked against the
    # engine's tables: what the signature shows must be what is accepted.
    if argument == "file":
        argument = tmp_path / "input.txt"
        argument.write_text("some text", encoding="utf-8")
    call = getattr(index, name)
    shown = {p.name: p.default for p in inspect.signature(call).parameters.values() if p.kind is p.KEYWORD_ONLY}
    assert call(argument, **shown) == call(argument)


INLINE_CALL = re.compile(r"`((?:[A-Za-z_]\w*\.)?([A-Za-z_]\w*)\((?:[^`()]|\([^`()]*\))*\))`")


def inline_calls() -> List[Tuple[str, str]]:
    """Calls of documented names in the prose's code spans, as (span, name)."""
    prose = re.sub(r"```.*?```", "", DOC, flags=re.S)
    last = {key.rsplit(".", 1)[-1]: key for key in SIGNATURES}
    return [(m.group(1), last[m.group(2)]) for m in INLINE_CALL.finditer(prose) if m.group(2) in last]


def test_the_prose_shows_keywords_the_calls_have_with_their_defaults() -> None:
    calls = inline_calls()
    assert len({name for _, name in calls}) >= 5, calls
    for span, name in calls:
        defaults = {p: default for p, _, default in SIGNATURES[name]}
        # "..." stands for the rest, wherever it is.
        call = ast.parse(re.sub(r"(, |(?<=\())\.\.\.\)$", ")", span), mode="eval").body
        for keyword in call.keywords:
            assert keyword.arg in defaults, f"`{span}`: {name} has no {keyword.arg}"
            if isinstance(keyword.value, ast.Constant) and keyword.value.value is not Ellipsis:
                assert keyword.value.value == defaults[keyword.arg], f"`{span}`: {keyword.arg}'s default"


@pytest.mark.parametrize("call", ["match_text", "scan_text"])
def test_a_text_refuses_an_encoding_and_says_why(index: velbrin.Index, call: str) -> None:
    with pytest.raises(TypeError, match="unexpected keyword argument 'encoding': a str is already decoded"):
        getattr(index, call)("text", encoding="utf-8")
