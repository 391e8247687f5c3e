"""The module as the interpreter sees it: import, attributes, docstrings."""

import glob
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

EXTRACT_DOC = (
    "extract(semi_numpy: numpy.ndarray[numpy.float32], coarse_desc: numpy.ndarray[numpy.float32], "
    "max_kepoint_num: int = 500, use_subpixel: bool = 1, conf_thresh: float = 0.015) -> tuple\n"
    "\n"
    "Extract fatures.\n"
)
EXTRACT_DESCRIPTOR_DOC = (
    "extract_descriptor(pixel_numpy: numpy.ndarray[numpy.float32], "
    "coarse_desc_numpy: numpy.ndarray[numpy.float32]) -> numpy.ndarray[numpy.float32]\n"
    "\n"
    "Extract descriptor.\n"
)


def run_python(code, *args, executable=sys.executable, cwd=None, env=None):
    return subprocess.run([executable, "-c", textwrap.dedent(code), *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def test_module_docstring_and_version(module):
    assert type(module.__doc__) is str and module.__doc__ == "torvane process"
    assert type(module.__version__) is str and module.__version__ == "0.0.1"


def test_module_holds_nothing_beyond_its_four_attributes(module):
    added_by_interpreter = {"__name__", "__loader__", "__package__", "__spec__", "__file__"}
    assert set(vars(module)) - added_by_interpreter == {
        "__doc__", "__version__", "extract", "extract_descriptor"}


@pytest.mark.parametrize("name, doc", [
    ("extract", EXTRACT_DOC),
    ("extract_descriptor", EXTRACT_DESCRIPTOR_DOC),
])
def test_function_docstring_name_and_module(module, name, doc):
    function = getattr(module, name)
    assert function.__doc__ == doc
    assert function.__name__ == name
    assert function.__module__ == "torvane"


def test_import_leaves_numpy_unimported():
    result = run_python("""
        import sys
        import torvane
        print(sorted(m for m in sys.modules if m == "numpy" or m.startswith("numpy.")))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[]\n"


def test_first_call_without_numpy_raises_the_import_error_and_a_later_call_succeeds():
    result = run_python("""
        import sys
        import torvane

        class NoNumpy:
            def find_spec(self, name, path=None, target=None):
                if name == "numpy" or name.startswith("numpy."):
                    raise ModuleNotFoundError("numpy is hidden", name=name)
                return None

        blocker = NoNumpy()
        sys.meta_path.insert(0, blocker)
        try:
            torvane.extract()
        except TypeError:
            print("> refused by the dispatcher; numpy loaded:", "numpy" in sys.modules)
        try:
            torvane.extract_descriptor([[[8.0, 16.0]]], 1.0)
        except ModuleNotFoundError as error:
            print("> first call:", error)
        sys.meta_path.remove(blocker)
        print("> later call:", torvane.extract_descriptor([[[8.0, 16.0]]], [[[1.0]]] * 256).shape)
    """)
    assert result.returncode == 0, result.stderr
    reported = [line[2:] for line in result.stdout.splitlines() if line.startswith("> ")]
    assert reported == [
        "refused by the dispatcher; numpy loaded: False",
        "first call: numpy is hidden",
        "later call: (1, 256)",
    ]


def other_interpreters():
    found = []
    for executable in sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python"))):
        probe = run_python("import sys; print('%d.%d' % sys.version_info[:2])",
                           executable=executable)
        if probe.returncode == 0 and probe.stdout.strip() != "%d.%d" % sys.version_info[:2]:
            found.append(executable)
    return found


def sanitizer_env():
    # A module built with the sanitizers loads only where their runtime was
    # preloaded; nothing else of this interpreter's environment is passed on.
    names = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")
    return {name: os.environ[name] for name in names if name in os.environ}


@pytest.mark.parametrize("executable", other_interpreters() or [None])
def test_loading_into_another_interpreter_fails_with_the_version_message(module, tmp_path,
                                                                        executable):
    if executable is None:
        pytest.skip("no other CPython installed")
    shutil.copy(module.__file__, tmp_path / "torvane.so")
    # Lazy binding lets the loader reach the entry point even in an
    # interpreter that lacks some C API function the module refers to: the
    # version check runs before any of them is needed.
    result = run_python("""
        import os
        import sys
        sys.setdlopenflags(os.RTLD_LAZY)
        try:
            import torvane
        except ImportError as error:
            expected = ("Python version mismatch: module was compiled for Python %s, but the "
                        "interpreter version is incompatible: %s." % (sys.argv[1], sys.version))
            print(repr(str(error)))
            print(str(error) == expected)
    """, "%d.%d" % sys.version_info[:2], executable=executable, cwd=tmp_path, env=sanitizer_env())
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "True", result.stdout


def test_the_module_exports_its_entry_point_only(module):
    listed = subprocess.run(["nm", "-D", "--defined-only", module.__file__],
                            capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in listed.stdout.splitlines()] == ["PyInit_torvane"]
