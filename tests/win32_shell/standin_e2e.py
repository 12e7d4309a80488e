#!/usr/bin/env python3
"""The unmodified ventrel-setup.exe under Wine against a stand-in WebView2 runtime.

The stand-in (standin_runtime/) is installed where the exe looks for the runtime: a versioned
folder holding EBWebView\\x64\\EmbeddedBrowserWebView.dll, recorded machine-wide in EdgeUpdate's
ClientState key of the stable channel (32-bit registry view). Each scenario hands it a script
through VENTREL_STANDIN_SCRIPT and reads back what it recorded:

  page         the page's files through the resource handler, then the install sequence as page
               calls, calls the shell must refuse, and the page's close call
  close_early  the window closed while the controller is being created
  modal        calls sent without waiting while the first shows a message box; a drag call
               with no mouse button down

Runs on a virtual screen of its own, in a Wine prefix of its own (the window needs a display).
The application's names come from the build's identity (VENTREL_APP_* set by ctest).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# The Wine environment's one definition.
WINE_ENV = Path(__file__).resolve().parents[2] / "cmake" / "wine-env.sh"
ORIGIN = "http://ventrel.localhost"
STABLE_CHANNEL = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_VERSION = "120.0.2210.91"
CONTENT_TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png"}
INSTALL_PATH = "C:\\Apps 测试\\新建 文件夹"
SCREEN = (1024, 768)

failures = []

# The installed application's names, as the build defined them.
APP = {name: os.environ[f"VENTREL_APP_{name.upper()}"]
       for name in ("name", "folder", "release_folder", "executable", "record_file", "uninstall_key", "link_name")}


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)
    return condition


def own_display():
    """Starts Xvfb on a display number the server picks itself (no race with other tests) and
    points DISPLAY at it; answers the server's process."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The number comes once the server takes clients; the pipe ends empty if it fails to start.
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        sys.exit("FAIL: the virtual display did not start")
    os.environ["DISPLAY"] = ":" + number
    return server


def wine(*args, **kwargs):
    return subprocess.run([WINE, *args], capture_output=True, timeout=300, **kwargs)


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def unix_path(path):
    out = wine("winepath.exe", "-u", path).stdout.decode("utf-8", "replace").strip()
    return Path(out)


def read_record(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]


def run_setup(args, work, name, script):
    """Runs the exe with the stand-in playing `script`; answers (exit status, stderr, record)."""
    folder = work / name
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "bodies").mkdir(parents=True)
    script = dict(script, record=windows_path(folder / "record.jsonl"), bodies=windows_path(folder / "bodies"))
    (folder / "script.json").write_text(json.dumps(script, ensure_ascii=False), encoding="utf-8")
    env = dict(os.environ, VENTREL_STANDIN_SCRIPT=windows_path(folder / "script.json"))
    try:
        done = subprocess.run([WINE, args.setup], env=env, capture_output=True, timeout=600)
        status, stderr = done.returncode, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        status, stderr = None, "timed out"
    record = read_record(folder / "record.jsonl")
    (folder / "stderr.txt").write_text(stderr, encoding="utf-8")
    print(f"--- {name}: exit status {status}; {len(record)} events in {folder / 'record.jsonl'}")
    return status, stderr, record, folder


def messages_of(record):
    """Everything the shell posted to the page, in order: call answers and page events."""
    return [json.loads(event["text"]) for event in record if event["event"] == "answer"]


def answers_of(record):
    return [m for m in messages_of(record) if "id" in m]


def reg_values(key, folder):
    """The string values of a registry key as Wine's reg exports them (UTF-16, unlike its console
    output, which loses characters outside the code page)."""
    target = folder / "key.reg"
    wine("reg.exe", "export", key, windows_path(target), "/y")
    if not target.exists():
        return {}
    text = target.read_bytes().decode("utf-16")
    values = {}
    for match in re.finditer(r'^"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"\r?$', text, re.M):
        unescape = lambda t: re.sub(r"\\(.)", r"\1", t)
        values[unescape(match.group(1))] = unescape(match.group(2))
    return values


def scenario_page(args, work, profile):
    # page/ and the build's generated page files (the identity module) are served alike.
    files = {}
    for root in (Path(args.page), Path(args.generated_page)):
        files.update({p.relative_to(root).as_posix(): p for p in root.rglob("*") if p.is_file()})
    check("identity.js" in files, "the identity module is among the page files")
    index = files["index.html"].read_bytes()
    expected = {f"{ORIGIN}/": ("index.html", index)}
    for name in sorted(files):
        expected[f"{ORIGIN}/{name}"] = (name, files[name].read_bytes())
    # Four-step serving: an unknown route answers the start page; escapes and queries are no part
    # of the name.
    expected[f"{ORIGIN}/no/such/route"] = ("index.html", index)
    expected[f"{ORIGIN}/%73tyles/frame%2Ecss"] = ("styles/frame.css", files["styles/frame.css"].read_bytes())
    expected[f"{ORIGIN}/app.js?v=2#top"] = ("app.js", files["app.js"].read_bytes())
    foreign = "https://example.com/index.html"
    requests = list(expected) + [foreign]

    install_folder_win = INSTALL_PATH + "\\" + APP["folder"]
    executable = "\\".join((install_folder_win, APP["release_folder"], APP["executable"]))
    page_source = f"{ORIGIN}/"

    def call(number, cmd, args_=None, **options):
        return dict({"source": page_source, "key": True, "answered": True, "wait": True,
                     "message": {"id": number, "cmd": cmd, "args": args_ or {}}}, **options)

    calls = [
        call(1, "get_default_install_path"),
        call(2, "try_shutdown_app"),
        call(3, "perform_install", {"installPath": INSTALL_PATH}),
        call(4, "create_shortcut", {"targetPath": executable, "shortcutName": APP["link_name"]}),
        call(5, "save_install_path", {"installPath": INSTALL_PATH}),
        # Refused without a word: no key, and a document of another origin.
        call(6, "save_install_path", {"installPath": "C:\\no key"}, key=False, answered=False, wait=False),
        call(7, "save_install_path", {"installPath": "C:\\foreign"}, source="https://example.com/", answered=False,
             wait=False),
        # Answered with the permission set's refusal.
        call(8, "plugin:shell|execute", {"program": "cmd.exe"}),
        call(9, "plugin:window|close", {"label": "main"}, answered=False, wait=False),
    ]

    # The running copy the install asks to quit.
    quillo = subprocess.Popen([WINE, args.quillo], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)
    check(quillo.poll() is None, "the sample application runs before the install")

    status, stderr, record, folder = run_setup(args, work, "page", {"mode": "page", "requests": requests,
                                                                     "calls": calls, "timeout_ms": 300000})
    check(status == 0, f"page: exit status 0 (got {status}; stderr: {stderr.strip()[:300]})")
    try:
        quillo.wait(timeout=300)
        check(True, "the running application was asked to quit and ended")
    except subprocess.TimeoutExpired:
        quillo.kill()
        check(False, "the running application was asked to quit and ended")

    environment = next((e for e in record if e["event"] == "environment"), None)
    local = profile["local"]
    if check(environment is not None, "the runtime's entry point was called"):
        check(environment["use_loader"] is True and environment["runtime_type"] == 0, "entry point arguments")
        check(environment["user_data_folder"].lower().startswith(local.lower() + "\\")
              and environment["user_data_folder"].endswith("\\EBWebView"),
              f"user data under LocalAppData: {environment['user_data_folder']}")
        check(environment["target_version"] == "86.0.616.0", "options name the interface baseline")
    settings = next((e["state"] for e in record if e["event"] == "settings"), {})
    check(settings == {"zoom_control": 0, "dev_tools": 0, "host_objects": 0},
          f"dev tools, host objects and zoom keys off: {settings}")
    check([e["uri"] for e in record if e["event"] == "filter"] == [f"{ORIGIN}/*"], "one filter, for our origin")

    responses = {e["uri"]: e for e in record if e["event"] == "response"}
    for uri, (name, body) in expected.items():
        event = responses.get(uri, {})
        served = (folder / "bodies" / event["body"]).read_bytes() if "body" in event else None
        content_type = CONTENT_TYPES[Path(name).suffix]
        check(event.get("status") == 200 and event.get("reason") == "OK"
              and event.get("headers") == f"Content-Type: {content_type}" and served == body,
              f"served {uri} as {name} ({content_type}, {len(body)} bytes)")
    check(responses.get(foreign, {}).get("filtered") is False and "status" not in responses.get(foreign, {}),
          "another origin's request is left to the web view")

    key_event = next((e for e in record if e["event"] == "key"), {})
    check(re.fullmatch(r"[0-9a-f]{64}", key_event.get("key", "")) is not None,
          "the document script carries a 64-digit call key")

    answers = answers_of(record)
    check(all(e["kind"] == "string" for e in record if e["event"] == "answer"), "answers are string messages")
    check(not any(e["event"] == "wrong_thread" for e in record), "every answer posted on the UI thread")
    shortcut_message = None
    desktop = None
    expected_answers = [
        {"id": 1, "ok": True, "value": local},
        {"id": 2, "ok": True, "value": "软件已关闭"},
        {"id": 3, "ok": True, "value": executable},
        None,  # the desktop link's path, checked below
        {"id": 5, "ok": True, "value": "安装路径已保存"},
        {"id": 8, "ok": False, "value": "Command plugin:shell|execute not allowed by ACL"},
    ]
    # Unpack progress goes to the page as events, outside the answers, and all of it before the
    # install's answer.
    messages = messages_of(record)
    install_answer = next((i for i, m in enumerate(messages) if m.get("id") == 3), len(messages))
    shares = [m["payload"]["share"] for m in messages if m.get("event") == "unpack_progress"]
    late = [m for m in messages[install_answer:] if m.get("event") == "unpack_progress"]
    check(bool(shares) and all(0 <= a <= b <= 1 for a, b in zip(shares, shares[1:])) and shares[-1] == 1 and not late,
          f"unpack progress before the install's answer, never going back: {shares}")
    # The close call's answer may or may not go out before the window is gone.
    got = [a for a in answers if a.get("id") != 9]
    check([a.get("id") for a in got] == [1, 2, 3, 4, 5, 8], f"answers in order: {[a.get('id') for a in answers]}")
    for want, have in zip(expected_answers, got):
        if want is None:
            shortcut_message = have
            continue
        check(have == want, f"answer {want['id']}: {have}")
    if shortcut_message:
        prefix = "快捷方式已创建: "
        ok = shortcut_message.get("ok") is True and str(shortcut_message.get("value", "")).startswith(prefix)
        if check(ok, f"answer 4: {shortcut_message}"):
            desktop = shortcut_message["value"][len(prefix):]

    root = unix_path(INSTALL_PATH)
    install_folder = root / APP["folder"]
    check((install_folder / APP["release_folder"] / APP["executable"]).is_file(),
          f"{APP['executable']} unpacked into {install_folder}")
    script = (install_folder / "uninstall.bat").read_bytes() if (install_folder / "uninstall.bat").exists() else b""
    # The script finds its folder from where it lies, whatever code page cmd reads it with.
    check(b'set "TARGET_DIR=%~dp0"' in script, "uninstall.bat takes its folder from its own location")

    values = reg_values("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + APP["uninstall_key"], folder)
    uninstall = f'"{install_folder_win}\\uninstall.bat"'
    for name, want in (("DisplayName", APP["name"]), ("InstallLocation", install_folder_win),
                       ("DisplayIcon", executable), ("UninstallString", uninstall)):
        check(values.get(name) == want, f"reg export: {name} = {values.get(name)}")

    links = [profile["roaming"] + "\\Microsoft\\Windows\\Start Menu\\Programs\\" + APP["link_name"] + ".lnk"]
    if desktop:
        links.append(desktop)
    check(len(links) == 2, "a desktop link was reported")
    for link in links:
        path = unix_path(link)
        data = path.read_bytes() if path.is_file() else b""
        check(data[:4] == b"L\x00\x00\x00", f"link {link}")
        if data:
            info = subprocess.run(["lnkinfo", str(path)], capture_output=True).stdout.decode("utf-8", "replace")
            check(APP["executable"] in info, f"lnkinfo: {link} points at {APP['executable']}")

    record_file = unix_path(local + "\\" + APP["record_file"])
    saved = json.loads(record_file.read_text(encoding="utf-8")) if record_file.is_file() else None
    check(saved == {"install_path": INSTALL_PATH}, f"install record: {saved} (refused calls changed nothing)")
    check(not unix_path("C:\\no key").exists() and not unix_path("C:\\foreign").exists(), "refused calls ran nothing")
    check(any(e["event"] == "controller_closed" for e in record), "the controller was closed with the window")


def scenario_close_early(args, work):
    status, stderr, record, _ = run_setup(args, work, "close_early", {"mode": "close_early"})
    check(any(e["event"] == "controller_aborted" for e in record), "controller creation ended with E_ABORT")
    check(status == 0, f"closed during start-up: exit status 0 (got {status})")
    check(stderr.strip() == "", f"closed during start-up: nothing on stderr ({stderr.strip()[:300]})")


def scenario_modal(args, work, profile):
    def call(number, cmd, args_, **options):
        return dict({"source": f"{ORIGIN}/", "key": True, "answered": True, "wait": False,
                     "message": {"id": number, "cmd": cmd, "args": args_}}, **options)

    calls = [
        call(1, "plugin:dialog|message", {"message": "第一个", "title": "ventrel test"}),
        call(2, "get_default_install_path", {}),
        call(3, "plugin:dialog|message", {"message": "第二个", "title": "ventrel test"}),
        # No mouse button is down: the move must not start (it would follow the mouse until a click).
        call(4, "plugin:window|start_dragging", {"label": "main"}, wait=True, watch_move_ms=1500),
        call(5, "plugin:window|internal_toggle_maximize", {"label": "main"}, wait=True, watch_move_ms=500),
        call(6, "plugin:window|close", {"label": "main"}, answered=False),
    ]
    status, stderr, record, _ = run_setup(args, work, "modal", {"mode": "modal", "calls": calls, "timeout_ms": 300000})
    check(status == 0, f"modal: exit status 0 (got {status}; stderr: {stderr.strip()[:300]})")
    order = []
    for event in record:
        if event["event"] == "box":
            order.append(("box", " ".join(event["texts"]), event["open"]))
        elif event["event"] == "answer" and "id" in json.loads(event["text"]):
            order.append(("answer", json.loads(event["text"]).get("id")))
    print("      order:", order)
    boxes = [o for o in order if o[0] == "box"]
    check([(b[0], b[2]) for b in boxes] == [("box", 1), ("box", 1)], "one message box at a time")
    check(len(boxes) == 2 and "第一个" in boxes[0][1] and "第二个" in boxes[1][1], "boxes in call order")
    answer_ids = [o[1] for o in order if o[0] == "answer" and o[1] != 6]
    check(answer_ids == [1, 2, 3, 4, 5], f"answers in call order: {answer_ids}")
    check(not any(e["event"] == "move_size_loop" for e in record), "no window move without a button down")
    # The page follows the window: maximised, it covers the screen. (Wine 8 puts the maximised
    # borderless page 1 px past each edge of the screen; real Windows' frame metrics differ.)
    bounds = [e["rect"] for e in record if e["event"] == "bounds"]
    width, height = SCREEN
    check(len(bounds) >= 2 and bounds[0] == [0, 0, 800, 600] and bounds[-1][2] - bounds[-1][0] >= width
          and bounds[-1][3] - bounds[-1][1] >= height, f"page area restored, then maximised: {bounds}")
    first_box = order.index(boxes[0]) if boxes else -1
    check(first_box >= 0 and all(order.index(("answer", i)) > first_box for i in (1, 2) if ("answer", i) in order),
          "the second call waited for the first call's box")
    check(not any(e["event"] == "wrong_thread" for e in record), "every answer posted on the UI thread")
    answers = {a["id"]: a for a in answers_of(record)}
    check(answers.get(1) == {"id": 1, "ok": True, "value": None}, "message answers null")
    check(answers.get(2) == {"id": 2, "ok": True, "value": profile["local"]}, "default path while a box was open")


def main():
    parser = argparse.ArgumentParser()
    for name in ("setup", "runtime", "tasklist", "quillo", "page", "generated-page", "artifacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only", choices=["page", "close_early", "modal"])
    args = parser.parse_args()

    display = own_display()

    work = Path(args.artifacts).resolve()
    shutil.rmtree(work, ignore_errors=True)
    # A prefix, and so a wineserver and desktop, of this test's own (see missing_runtime_dialog.sh).
    exports = subprocess.run(["bash", str(WINE_ENV), "exports", str(work / "wine"), "tasklist.exe=n"],
                             capture_output=True, text=True, check=True).stdout
    os.environ.update(line.split("=", 1) for line in exports.splitlines())
    prefix = Path(os.environ["WINEPREFIX"])
    try:
        subprocess.run([WINE, "wineboot", "-i"], capture_output=True, timeout=300)
        user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        profile = {"local": f"C:\\users\\{user}\\AppData\\Local", "roaming": f"C:\\users\\{user}\\AppData\\Roaming"}

        # Wine's tasklist prints nothing; the install's shutdown step needs a real process query.
        shutil.copy(args.tasklist, prefix / "drive_c" / "windows" / "system32" / "tasklist.exe")
        runtime = f"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\{RUNTIME_VERSION}"
        dll_folder = unix_path(runtime + "\\EBWebView\\x64")
        dll_folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(args.runtime, dll_folder / "EmbeddedBrowserWebView.dll")
        added = wine("reg.exe", "add", f"HKLM\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{STABLE_CHANNEL}",
                     "/v", "EBWebView", "/t", "REG_SZ", "/d", runtime, "/reg:32", "/f")
        if not check(added.returncode == 0, "stand-in runtime recorded machine-wide (32-bit view)"):
            print(added.stdout.decode("utf-8", "replace"), added.stderr.decode("utf-8", "replace"))

        if args.only in (None, "close_early"):
            scenario_close_early(args, work)
        if args.only in (None, "modal"):
            scenario_modal(args, work, profile)
        if args.only in (None, "page"):
            scenario_page(args, work, profile)
    finally:
        subprocess.run([WINESERVER, "-k"], capture_output=True)
        display.terminate()
        display.wait()

    if failures:
        print(f"FAIL: {len(failures)} check(s) failed")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
