#!/usr/bin/env python3
"""The unmodified ventrel-setup.exe under Wine against a stand-in WebView2 runtime.

The stand-in (standin_runtime/) is installed where the exe looks for the runtime: a versioned
folder holding EBWebView\\x64\\EmbeddedBrowserWebView.dll, recorded machine-wide in EdgeUpdate's
ClientState key of the stable channel (32-bit registry view). Each scenario hands it a script
through VENTREL_STANDIN_SCRIPT and reads back what it recorded:

  page         the page's files through the resource handler, then the install sequence as page
               calls, calls the shell must refuse, a navigation the page starts, a message that is
               no string, and the page's close call; the focus moved into the page at start, and
               the web view's profile removed once its browser process has exited
  close_early  the window closed while the controller is being created
  modal        calls sent without waiting while the first shows a message box; a drag call
               with no mouse button down
  processes    each kind of process failure the shell handles, while idle and mid-install: an
               unresponsive page reloaded only when it stays so, a new web view only once the
               browser process both failed and exited, in either order, or once the shell has
               waited long enough for an exit the runtime never reports
  gives_up     a render process that dies at every load: the third death ends in the window's
               message box, after the running install, with status 101; and a page that stops
               answering the window's ping at every load, the runtime saying nothing of it: the
               same at the third hang
  close_busy   the window closed while an install's body runs
  shared       two installers at once, sharing one browser process and profile: the profile goes
               only when the second one is done
  old_runtime  a runtime without BrowserProcessExited: a failed browser process is followed at
               ProcessFailed alone, and the profile stays
  overrides    a Fixed Version runtime, user data folder and browser arguments from the
               environment and from policy; the reversed channel search
  failures     start-up failures ending in the message box: the entry point refuses, environment
               or controller creation fails, a runtime without an entry point, a runtime folder
               override holding no runtime, and a browser process that cannot be restarted
  transport    (only when asked for, with --node) the script the exe adds to every document, as
               the runtime received it, run in headless Chromium over a window.chrome.webview
               that behaves as the runtime's (webview_transport.test.mjs)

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
WINE_ENV = Path(__file__).resolve().parents[3] / "cmake" / "wine-env.sh"
ORIGIN = "http://ventrel.localhost"
STABLE_CHANNEL = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
CANARY_CHANNEL = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"
DLL_BELOW = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
RUNTIME_VERSION = "120.0.2210.91"
CONTENT_TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png"}
INSTALL_PATH = "C:\\Apps 测试\\新建 文件夹"
SCREEN = (1024, 768)
# The window's title, which the start-up failure box bears too (the default WindowConfig title).
BOX_TITLE = "ventrel"
BOX_SENTENCE = "安装程序的窗口没能打开，请重新运行安装程序。"
# What the box says, and the line on stderr, when the window gives up on a page that keeps dying.
GAVE_UP_SENTENCE = "安装程序的窗口出现故障，无法继续。请重新运行安装程序。"
GAVE_UP_LINE = "the page's process ended or hung 3 times, the page never usable for 60 s in between"

failures = []
# The exe's temp folder in the test's prefix, where it leaves the run's log (set once the prefix is up).
exe_temp = None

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
    # -noreset: the server must not start itself over whenever its last client leaves, turning
    # away a client that connects meanwhile.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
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


def prepare(work, name, script, extra_env):
    folder = work / name
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "bodies").mkdir(parents=True)
    script = dict(script, record=windows_path(folder / "record.jsonl"), bodies=windows_path(folder / "bodies"))
    (folder / "script.json").write_text(json.dumps(script, ensure_ascii=False), encoding="utf-8")
    env = dict(os.environ, VENTREL_STANDIN_SCRIPT=windows_path(folder / "script.json"), **(extra_env or {}))
    return folder, env


def run_setup(args, work, name, script, extra_env=None):
    """Runs the exe with the stand-in playing `script`; answers (exit status, stderr, record)."""
    folder, env = prepare(work, name, script, extra_env)
    try:
        done = subprocess.run([WINE, args.setup], env=env, capture_output=True, timeout=600)
        status, stderr = done.returncode, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        status, stderr = None, "timed out"
    record = read_record(folder / "record.jsonl")
    (folder / "stderr.txt").write_text(stderr, encoding="utf-8")
    keep_log(folder)
    print(f"--- {name}: exit status {status}; {len(record)} events in {folder / 'record.jsonl'}")
    return status, stderr, record, folder


def keep_log(folder):
    """The run's own account, kept beside what the stand-in recorded (the next run moves it aside)."""
    if exe_temp and (exe_temp / "ventrel-setup.log").is_file():
        shutil.copy(exe_temp / "ventrel-setup.log", folder / "ventrel-setup.log")


# WebView2.h's COREWEBVIEW2_PROCESS_FAILED_KIND names, as the exe's log writes them.
PROCESS_FAILED_KINDS = ["BROWSER_PROCESS_EXITED", "RENDER_PROCESS_EXITED", "RENDER_PROCESS_UNRESPONSIVE"]


def log_events(folder):
    """The events of the exe's log of the run in `folder`, without their times and threads."""
    path = folder / "ventrel-setup.log"
    if not path.is_file():
        return []
    return [re.sub(r"^ *\d+ +\d+  ", "", line) for line in path.read_text(encoding="utf-8").splitlines()]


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
        # A top-level navigation the page starts is cancelled; a message posted as an object is
        # no call; the page goes on answering.
        {"action": "navigate", "uri": f"{ORIGIN}/elsewhere.html"},
        call(10, "save_install_path", {"installPath": "C:\\not a string"}, not_string=True, answered=False,
             wait=False),
        call(11, "get_default_install_path"),
        call(9, "plugin:window|close", {"label": "main"}, answered=False, wait=False),
    ]

    # The running copy the install asks to quit, listening before the install starts.
    ready = work / "quillo.ready"
    ready.unlink(missing_ok=True)
    quillo = subprocess.Popen([WINE, args.quillo, "--ready", windows_path(ready)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 300  # only a hang reaches it
    while not ready.exists() and quillo.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    check(ready.exists() and quillo.poll() is None, "the sample application listens before the install")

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
        check(environment["additional_arguments"] == "", "no browser arguments of our own")
        check(environment["sibling"] == "standin_sibling.dll", "the runtime's DLL loaded its sibling from its folder")
    settings = next((e["state"] for e in record if e["event"] == "settings"), {})
    check(settings == {"zoom_control": 0, "dev_tools": 0, "host_objects": 0, "accelerator_keys": 0},
          f"dev tools, host objects, zoom and browser accelerator keys off: {settings}")
    navigations = [(e["by"], e["cancelled"]) for e in record if e["event"] == "navigation_starting"]
    check(navigations == [("shell", False), ("page", True)],
          f"the first load goes ahead, the page's own navigation is cancelled: {navigations}")
    check(any(e["event"] == "navigation_cancel_set" and e["cancel"] for e in record), "the shell set Cancel")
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
        {"id": 11, "ok": True, "value": INSTALL_PATH},  # the path just saved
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
    check([a.get("id") for a in got] == [1, 2, 3, 4, 5, 8, 11], f"answers in order: {[a.get('id') for a in answers]}")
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
    check_focus_per_web_view(record, "page")
    check_page_log(folder, executable)
    # The profile goes, and the identifier's folder made for it, once the browser process has exited.
    exits = [e for e in record if e["event"] == "browser_process_exited"]
    check([(e["kind"], e["handler"]) for e in exits] == [(0, True)], f"the browser process exited, reported: {exits}")
    if environment:
        check_window_log(folder, environment["user_data_folder"])
        profile_folder = environment["user_data_folder"]
        check(not unix_path(profile_folder).exists() and not unix_path(profile_folder.rsplit("\\", 1)[0]).exists(),
              f"the web view's profile is gone with its folder: {profile_folder}")


def check_page_log(folder, executable):
    """The exe's own account of the page scenario: who it is and where it runs, each command that ran
    with its arguments and answer, in order, and how it ended; nothing of the refused calls."""
    events = log_events(folder)
    text = "\n".join(events)
    check(bool(events) and events[0].startswith("ventrel-setup ") and
          any(re.fullmatch(r"system: Windows [\d.]+ x64, UI language [\w-]+, Wine .*", e) for e in events) and
          any(re.fullmatch(r"payload: \d+ bytes, sha256 [0-9a-f]{64}, version v.*", e) for e in events),
          f"the log names the installer, the system and the payload: {events[:5]}")
    ran = [e.split(" ")[1] for e in events if e.startswith("call ")]
    check(ran == ["get_default_install_path", "try_shutdown_app", "perform_install", "create_shortcut",
                  "save_install_path", "get_default_install_path"], f"the log names each command that ran: {ran}")
    check(f'call perform_install installPath="{INSTALL_PATH}"' in events
          and any(re.fullmatch(r"answer perform_install ok after \d+ ms: " + re.escape(executable), e) for e in events),
          "the log holds the install's call with its path and its answer")
    check("C:\\no key" not in text and "C:\\foreign" not in text, "refused calls are not in the log")
    check(events[-2:] == [f"final answer: get_default_install_path ok: {INSTALL_PATH}", "end, exit status 0"],
          f"the log ends with the final answer and the exit status: {events[-2:]}")


def check_window_log(folder, profile_folder):
    """The window's life in the exe's log: the runtime it chose and where it found it, the window,
    the web view, the focus, the page loaded, the browser process's exit and the profile removed."""
    events = log_events(folder)
    runtime = next((e for e in events if e.startswith("runtime: ")), "")
    check(re.fullmatch(r'runtime: Evergreen ' + re.escape(RUNTIME_VERSION) + r' in ".*\\' + re.escape(RUNTIME_VERSION) +
                       r'", recorded by EdgeUpdate in the stable channel\'s record, HKLM \(32-bit view\)', runtime),
          f"the log names the runtime chosen and its record: {runtime!r}")
    expected = ["window: created", "window: web view created", "window: page loaded: its script runs",
                "window: the browser process has exited: nothing to do", f'profile: "{profile_folder}" removed']
    found = [e for e in events if e in expected]
    check(found == expected, f"the log tells the window's life in order: {found}")
    check(any(e.startswith("window: focus given to the page (") for e in events), "the log says the focus was given")


def check_focus_per_web_view(record, name):
    """Every web view made got the focus (MoveFocus, programmatic) before its first document loaded:
    the window was the active one, and its own focus came before any web view was there to take it."""
    made, focused, checked = False, False, 0
    for event in record:
        if event["event"] == "create_controller":
            made, focused = True, False
        elif event["event"] == "move_focus" and event["reason"] == 0:
            focused = True
        elif event["event"] == "document" and made:
            check(focused, f"{name}: the focus moved into web view {checked + 1} before its page loaded")
            made, checked = False, checked + 1
    check(checked > 0, f"{name}: a web view was made")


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


def page_call(number, cmd, args_=None, **options):
    return dict({"source": f"{ORIGIN}/", "key": True, "answered": True, "wait": True,
                 "message": {"id": number, "cmd": cmd, "args": args_ or {}}}, **options)


def installed(path):
    return (unix_path(path) / APP["folder"] / APP["release_folder"] / APP["executable"]).is_file()


def check_answers_reach_their_page(record, name):
    """Every answer went to the document that sent its call."""
    sent = {json.dumps(e["message"].get("id")): e["document"] for e in record if e["event"] == "sent"}
    for event in record:
        if event["event"] != "answer":
            continue
        message = json.loads(event["text"])
        if "id" in message:
            key = json.dumps(message["id"])
            check(sent.get(key) == event["document"],
                  f"{name}: answer {key} went to document {event['document']}, sent from {sent.get(key)}")


def run_processes(args, work, name, calls, expect):
    """Plays `calls` in one run and checks what every process failure left: each kind raised as the
    script says, a new environment after each browser process failure, the page loaded again after
    each failure, the documents an unresponsive page was reported in, every shell navigation let
    through, ProcessFailed handled and the focus moved on every web view, answers only for pages
    still there (each the same default path) and only to the page that sent the call, progress
    only on the page that started the install, and every install finished."""
    status, stderr, record, folder = run_setup(args, work, name, {"mode": "page", "calls": calls, "timeout_ms": 120000})
    check(status == 0, f"{name}: exit status 0 (got {status}; stderr: {stderr.strip()[:300]})")
    check(not any(e["event"] == "timeout" for e in record), f"{name}: nothing timed out")
    kinds = [e["kind"] for e in record if e["event"] == "process_failed"]
    check(kinds == expect["kinds"], f"{name}: each kind raised, idle and mid-install: {kinds}")
    environments = [e for e in record if e["event"] == "environment"]
    check(len(environments) == expect["environments"], f"{name}: a new environment after each browser process failure: "
          f"{len(environments)}")
    if "browser" in expect:
        events = []
        for event in record:
            if event["event"] == "process_failed" and event["kind"] == 0:
                events.append("failed")
            elif event["event"] == "browser_process_exited":
                events.append("exited" if event["kind"] == 1 else "exited normally")
            elif event["event"] == "environment" and event["count"] > 1:
                events.append("new environment")
        check(events == expect["browser"], f"{name}: when each new web view came: {events}")
    documents = [e["document"] for e in record if e["event"] == "document"]
    check(documents == list(range(1, expect["documents"] + 1)), f"{name}: the page loaded again after each failure: "
          f"{documents}")
    hangs = [e["document"] for e in record if e["event"] == "process_failed" and e["kind"] == 2]
    check(hangs == expect.get("hangs", []), f"{name}: the documents reported unresponsive: {hangs}")
    navigations = [(e["by"], e["cancelled"]) for e in record if e["event"] == "navigation_starting"]
    check(navigations == [("shell", False)] * expect["documents"], f"{name}: every load of the shell goes ahead: "
          f"{navigations}")
    handlers = [e for e in record if e["event"] == "process_failed_handler"]
    check(len(handlers) == len(environments) and all(e["added"] for e in handlers),
          f"{name}: ProcessFailed handled on every web view")
    check_focus_per_web_view(record, name)
    logged = [e.split(" ")[2] for e in log_events(folder) if e.startswith("window: ProcessFailed ")]
    check(logged == [PROCESS_FAILED_KINDS[kind] for kind in expect["kinds"]],
          f"{name}: the log names each ProcessFailed's kind: {logged}")
    reloads = [e for e in log_events(folder) if e.startswith("window: ") and e.endswith(": the page is loaded again")]
    check(len(reloads) == expect["documents"] - expect["environments"], f"{name}: the log tells each reload: {reloads}")
    # The close call's answer may or may not go out before the window is gone.
    answers = {a["id"]: a for a in answers_of(record) if a.get("id") != 9}
    check(sorted(answers) == expect["answers"], f"{name}: answers of pages still there only: {sorted(answers)}")
    # The default path depends on what earlier scenarios saved; every page gets the same one.
    first_value = answers.get(1, {}).get("value")
    defaults = [i for i in expect["answers"] if i not in expect["installs"]]
    check(first_value is not None and all(answers.get(i, {}) == {"id": i, "ok": True, "value": first_value}
                                          for i in defaults), f"{name}: each page got its answers")
    for number, path in expect["installs"].items():
        if number in expect["answers"]:
            check(answers.get(number, {}).get("ok") is True, f"{name}: the install the hang did not interrupt answered: "
                  f"{answers.get(number)}")
    check_answers_reach_their_page(record, name)
    install_documents = {json.dumps(e["message"]["id"]): e["document"] for e in record if e["event"] == "sent"}
    progress_documents = {e["document"] for e in record
                          if e["event"] == "answer" and json.loads(e["text"]).get("event") == "unpack_progress"}
    check(progress_documents <= {install_documents.get(str(i)) for i in expect["installs"]},
          f"{name}: progress only on the page that started the install: {progress_documents}")
    check(all(installed(path) for path in expect["installs"].values()),
          f"{name}: every install finished although its page was gone or hung")


def scenario_processes(args, work):
    """Each kind of process failure, idle and mid-install. A run holds two failures of the page at
    most: deaths and hangs count alike, and the third gives up (scenario_gives_up)."""
    first, second, third = INSTALL_PATH + " 重载", INSTALL_PATH + " 重建", INSTALL_PATH + " 无响应"
    close = page_call(9, "plugin:window|close", {"label": "main"}, answered=False, wait=False)
    run_processes(args, work, "processes_render", [
        page_call(1, "get_default_install_path"),
        {"action": "process_failed", "kind": 1},  # render process exited, idle: reload
        page_call(2, "get_default_install_path"),
        # Mid-install: the body goes on, its answer had a page that is gone.
        page_call(5, "perform_install", {"installPath": first}, answered=False, wait=False),
        {"action": "process_failed", "kind": 1, "on": "progress"},
        page_call(6, "get_default_install_path"),
        close,
    ], {"kinds": [1, 1], "environments": 1, "documents": 3, "answers": [1, 2, 6], "installs": {5: first}})
    run_processes(args, work, "processes_unresponsive", [
        page_call(1, "get_default_install_path"),
        # Render process unresponsive, idle: two reports are a slow moment, which a message from the
        # page ends; the third report in a row reloads.
        {"action": "process_failed", "kind": 2, "times": 2, "reloads": False},
        page_call(10, "get_default_install_path"),
        {"action": "process_failed", "kind": 2, "times": 3},
        page_call(3, "get_default_install_path"),
        # Unresponsive while the body runs: never reloaded then; the first report after it reloads.
        page_call(12, "perform_install", {"installPath": third}, wait=False),
        {"action": "process_failed", "kind": 2, "times": 3, "reloads": False, "on": "progress"},
        {"await": 12},
        {"action": "process_failed", "kind": 2},
        page_call(13, "get_default_install_path"),
        close,
    ], {"kinds": [2, 2, 2, 2, 2, 2, 2, 2, 2], "environments": 1, "documents": 3,
        "hangs": [1, 1, 1, 1, 1, 2, 2, 2, 2], "answers": [1, 3, 10, 12, 13], "installs": {12: third}})
    # Browser process exited: a new web view once its exit is reported too, idle and mid-install.
    run_processes(args, work, "processes_browser", [
        page_call(1, "get_default_install_path"),
        {"action": "process_failed", "kind": 0},
        page_call(4, "get_default_install_path"),
        page_call(7, "perform_install", {"installPath": second}, answered=False, wait=False),
        {"action": "process_failed", "kind": 0, "on": "progress"},
        page_call(8, "get_default_install_path"),
        close,
    ], {"kinds": [0, 0], "environments": 3, "documents": 3, "answers": [1, 4, 8], "installs": {7: second},
        "browser": ["failed", "exited", "new environment", "failed", "exited", "new environment", "exited normally"]})
    # The exit reported first, and a runtime that never reports it: then the new web view comes once
    # the shell has waited long enough, and the window is not left blank.
    run_processes(args, work, "processes_browser_exit", [
        page_call(1, "get_default_install_path"),
        {"action": "process_failed", "kind": 0, "exit_first": True},
        page_call(11, "get_default_install_path"),
        {"action": "process_failed", "kind": 0, "exit_reported": False},
        page_call(14, "get_default_install_path"),
        close,
    ], {"kinds": [0, 0], "environments": 3, "documents": 3, "answers": [1, 11, 14], "installs": {},
        "browser": ["exited", "failed", "new environment", "failed", "new environment", "exited normally"]})


def scenario_gives_up(args, work):
    """A page whose render process dies at every load: loaded again twice, and at the third death
    the window gives up with its message box while an install's body runs; the body finishes, and
    once the box is dismissed the run ends with status 101. Then a page that stops answering the
    window's ping at every load while the runtime says nothing: the same at the third hang."""
    path = INSTALL_PATH + " 放弃"
    calls = [
        page_call(1, "get_default_install_path"),
        {"action": "process_failed", "kind": 1},
        page_call(2, "get_default_install_path"),
        {"action": "process_failed", "kind": 1},
        page_call(3, "perform_install", {"installPath": path}, answered=False, wait=False),
        {"action": "process_failed", "kind": 1, "reloads": False, "on": "progress"},
    ]
    status, stderr, texts, record = run_until_box(args, work, "gives_up", {"mode": "page", "calls": calls})
    documents = [e["document"] for e in record if e["event"] == "document"]
    check(documents == [1, 2, 3], f"gives_up: loaded again after the first two deaths only: {documents}")
    check(sorted(a["id"] for a in answers_of(record)) == [1, 2], "gives_up: the pages still there got their answers")
    if texts is not None:
        check(GAVE_UP_SENTENCE in texts, f"gives_up: the box says the window failed and to start again: {texts!r}")
    check(status == 101, f"gives_up: exit status 101 once dismissed (got {status})")
    check(GAVE_UP_LINE in stderr, f"gives_up: the failure line on stderr ({stderr.strip()[:300]})")
    check(f"window: the page's process ended: giving up ({GAVE_UP_LINE})" in log_events(work / "gives_up"),
          "gives_up: the log says the window gave up, and why")
    check(installed(path), "gives_up: the running install finished before the exit")

    # Each page makes its call, then hangs; the watch's reports are all the shell hears of it.
    calls = [page_call(1, "get_default_install_path"), {"action": "hang"},
             page_call(2, "get_default_install_path"), {"action": "hang"},
             page_call(3, "get_default_install_path"), {"action": "hang", "reloads": False}]
    status, stderr, texts, record = run_until_box(args, work, "gives_up_hanging", {"mode": "page", "calls": calls},
                                                  patience=300)
    documents = [e["document"] for e in record if e["event"] == "document"]
    check(documents == [1, 2, 3], f"gives_up_hanging: loaded again after the first two hangs only: {documents}")
    check(not any(e["event"] == "process_failed" for e in record), "gives_up_hanging: the runtime reported nothing")
    unanswered = sorted({e["document"] for e in record if e["event"] == "ping" and not e["answered"]})
    check(unanswered == [1, 2, 3], f"gives_up_hanging: each page left pings unanswered: {unanswered}")
    if texts is not None:
        check(GAVE_UP_SENTENCE in texts, f"gives_up_hanging: the box says the window failed: {texts!r}")
    check(status == 101, f"gives_up_hanging: exit status 101 once dismissed (got {status})")
    check(GAVE_UP_LINE in stderr, f"gives_up_hanging: the failure line on stderr ({stderr.strip()[:300]})")
    decided = [e for e in log_events(work / "gives_up_hanging")
               if e.startswith("window: the page has not answered the window's ping for ") and "nothing to do" not in e]
    check(decided == [f"window: the page has not answered the window's ping for 5 s: {step}"
                      for step in ("the page is loaded again", "the page is loaded again",
                                   f"giving up ({GAVE_UP_LINE})")],
          f"gives_up_hanging: the log tells each hang and what was done: {decided}")


def scenario_close_busy(args, work, profile):
    path = INSTALL_PATH + " 关闭"
    # Something else in the identifier's folder: the profile goes, the folder and that file stay.
    identifier_folder = unix_path(profile["local"]) / "com.harlo.ventrel"
    identifier_folder.mkdir(parents=True, exist_ok=True)
    (identifier_folder / "keep.txt").write_text("not the installer's")
    calls = [page_call(1, "perform_install", {"installPath": path}, wait=False),
             {"action": "close", "on": "progress"}]
    status, stderr, record, _ = run_setup(args, work, "close_busy", {"mode": "page", "calls": calls})
    check(status == 0, f"close_busy: exit status 0 (got {status}; stderr: {stderr.strip()[:300]})")
    order = [e["event"] for e in record if e["event"] in ("close_asked", "controller_closed")
             or (e["event"] == "answer" and "id" in json.loads(e["text"]))]
    check(order == ["close_asked", "answer", "controller_closed"],
          f"the close waited for the running body's answer: {order}")
    answer = next(iter(answers_of(record)), {})
    check(answer.get("id") == 1 and answer.get("ok") is True, f"the install answered: {answer}")
    check(installed(path), "the install finished before the window closed")
    check(not (identifier_folder / "EBWebView").exists() and (identifier_folder / "keep.txt").is_file(),
          "the profile went; the folder holding something else stayed")
    shutil.rmtree(identifier_folder, ignore_errors=True)


def profile_files(folder):
    """What the stand-in browser process keeps in a profile, as a set of relative paths."""
    return {p.relative_to(folder).as_posix() for p in folder.rglob("*")} if folder.exists() else set()


def scenario_shared(args, work, profile):
    """Two installers at once share the browser process and its profile. The first one closed
    waits a while and ends without the exit event (the second still uses the browser process),
    leaving the profile; the second one's end removes it."""
    folder = unix_path(profile["local"]) / "com.harlo.ventrel" / "EBWebView"
    meet = {name: work / f"shared-{name}" for name in ("first_up", "second_up", "first_go", "second_go")}
    for path in meet.values():
        path.unlink(missing_ok=True)

    def start(name, up, go):
        calls = [page_call(1, "get_default_install_path"), {"action": "touch", "file": windows_path(up)},
                 {"action": "await_file", "file": windows_path(go)}, {"action": "close"}]
        folder_, env = prepare(work, name, {"mode": "page", "calls": calls, "timeout_ms": 300000}, None)
        return subprocess.Popen([WINE, args.setup], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), folder_

    first, first_folder = start("shared_first", meet["first_up"], meet["first_go"])
    second, second_folder = start("shared_second", meet["second_up"], meet["second_go"])
    try:
        deadline = time.monotonic() + 300  # only a hang reaches it
        while not (meet["first_up"].exists() and meet["second_up"].exists()) and time.monotonic() < deadline:
            time.sleep(0.1)
        check(meet["first_up"].exists() and meet["second_up"].exists(), "shared: both installers answered a call")
        both = profile_files(folder)
        meet["first_go"].touch()
        check(first.wait(timeout=300) == 0, "shared: the first installer closed and ended")
        record = read_record(first_folder / "record.jsonl")
        check(not any(e["event"] == "browser_process_exited" for e in record),
              "shared: the first one heard of no exit while the second still used the browser process")
        check(profile_files(folder) == both and "Default/Preferences" in both,
              f"shared: the profile stays whole while the second installer runs: {sorted(profile_files(folder))}")
        meet["second_go"].touch()
        check(second.wait(timeout=300) == 0, "shared: the second installer closed and ended")
        record = read_record(second_folder / "record.jsonl")
        check([e["kind"] for e in record if e["event"] == "browser_process_exited"] == [0],
              "shared: the second one heard of the exit")
        check(not folder.exists() and not folder.parent.exists(), "shared: the profile is gone with its folder")
    finally:
        for process in (first, second):
            if process.poll() is None:
                process.kill()


def scenario_old_runtime(args, work, profile):
    calls = [page_call(1, "get_default_install_path"), {"action": "process_failed", "kind": 0},
             page_call(2, "get_default_install_path"),
             page_call(3, "plugin:window|close", {"label": "main"}, answered=False, wait=False)]
    status, stderr, record, logged = run_setup(args, work, "old_runtime", {"mode": "page", "calls": calls,
                                                                             "environment5": False})
    check(status == 0, f"old_runtime: exit status 0 (got {status}; stderr: {stderr.strip()[:300]})")
    check(len([e for e in record if e["event"] == "environment"]) == 2,
          "old_runtime: a new web view at ProcessFailed alone")
    check(sorted(a["id"] for a in answers_of(record) if a["id"] != 3) == [1, 2], "old_runtime: both pages answered")
    folder = unix_path(profile["local"]) / "com.harlo.ventrel" / "EBWebView"
    check("Default/Preferences" in profile_files(folder), "old_runtime: without the exit event the profile stays")
    kept = [e for e in log_events(logged) if e.startswith("profile: ") and " kept: " in e]
    check(len(kept) == 1 and kept[0].endswith("kept: this runtime does not say when its browser process has exited"),
          f"old_runtime: the log says why the profile stays: {kept}")
    shutil.rmtree(folder.parent, ignore_errors=True)


def scenario_overrides(args, work, profile, runtimes):
    calls = [page_call(1, "get_default_install_path"),
             page_call(2, "plugin:window|close", {"label": "main"}, answered=False, wait=False)]
    data = "C:\\webview data 数据"
    env = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": runtimes["fixed"], "WEBVIEW2_USER_DATA_FOLDER": data,
           "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--lang=zh-CN"}
    status, stderr, record, _ = run_setup(args, work, "overrides_environment", {"mode": "page", "calls": calls}, env)
    environment = next((e for e in record if e["event"] == "environment"), {})
    check(status == 0, f"overrides: exit status 0 (got {status}; stderr: {stderr.strip()[:300]})")
    check(environment.get("module", "").lower() == (runtimes["fixed"] + DLL_BELOW).lower(),
          f"the Fixed Version runtime of the variable: {environment.get('module')}")
    check(environment.get("runtime_type") == 1, "started as a Fixed Version runtime")
    check(environment.get("user_data_folder") == data and environment.get("additional_arguments") == "--lang=zh-CN",
          f"user data folder and browser arguments of the variables: {environment}")
    check("Default/Preferences" in profile_files(unix_path(data)), "a profile folder the user chose stays")

    # Policy, keyed by the exe's file name, when no variable is set; "*" is outranked by the name.
    policy = "HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\"
    exe_name = Path(args.setup).name
    wine("reg.exe", "add", policy + "UserDataFolder", "/v", "*", "/t", "REG_SZ", "/d", "C:\\wildcard", "/f")
    wine("reg.exe", "add", policy + "UserDataFolder", "/v", exe_name, "/t", "REG_SZ", "/d", data + " policy", "/f")
    wine("reg.exe", "add", policy + "ReleaseChannelPreference", "/v", "*", "/t", "REG_SZ", "/d", "1", "/f")
    try:
        status, stderr, record, _ = run_setup(args, work, "overrides_policy", {"mode": "page", "calls": calls})
    finally:
        wine("reg.exe", "delete", "HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2", "/f")
    environment = next((e for e in record if e["event"] == "environment"), {})
    check(status == 0, f"policy: exit status 0 (got {status}; stderr: {stderr.strip()[:300]})")
    check(environment.get("user_data_folder") == data + " policy", f"the exe's own policy value: {environment}")
    check("Default/Preferences" in profile_files(unix_path(data + " policy")),
          "a profile folder an administrator chose stays")
    check(environment.get("module", "").lower() == (runtimes["canary"] + DLL_BELOW).lower(),
          f"release channel preference 1 searches canary first: {environment.get('module')}")


def run_until_box(args, work, name, script, env=None, patience=120):
    """Runs the exe with the stand-in playing `script` until it shows a message box titled
    BOX_TITLE (within `patience` seconds: a bound for a hang), reads the box's texts and presses
    OK; answers (exit status, stderr, the box's texts or None when none came, record)."""
    folder, full_env = prepare(work, name, script, env)
    process = subprocess.Popen([WINE, args.setup], env=full_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    texts = None
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline and process.poll() is None:
        # Reads the box's texts and presses its OK button, in one go. A look that does not end
        # (Wine starting two programs at once now and then stalls one) is only a look missed.
        try:
            found = subprocess.run([WINE, args.window_texts, BOX_TITLE, "--ok"], capture_output=True, timeout=15)
        except subprocess.TimeoutExpired:
            print(f"      {name}: window-texts did not end; looking again")
            continue
        if found.returncode == 0:
            texts = found.stdout.decode("utf-8", "replace")
            break
        time.sleep(0.5)
    if not check(texts is not None, f"{name}: a message box titled {BOX_TITLE} waited for the user"):
        process.kill()
    try:
        _, stderr = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        _, stderr = process.communicate()
    stderr = stderr.decode("utf-8", "replace")
    (folder / "stderr.txt").write_text(stderr, encoding="utf-8")
    (folder / "box.txt").write_text(texts or "", encoding="utf-8")
    keep_log(folder)
    print(f"--- {name}: exit status {process.returncode}; box: {(texts or '').strip()!r}")
    return process.returncode, stderr, texts, read_record(folder / "record.jsonl")


def scenario_failures(args, work, runtimes):
    cases = [
        ("refuse", {"mode": "refuse"}, {}, "cannot start the WebView2 runtime", "0x80070032"),
        ("environment_fails", {"mode": "environment_fails"}, {}, "cannot create the WebView2 environment", "0x80070005"),
        ("controller_fails", {"mode": "controller_fails"}, {}, "cannot create the web view", "0x8007139F"),
        ("no_entry_point", {"mode": "page"}, {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": runtimes["no_entry"]},
         "has no environment entry point", "0x8007007F"),
        ("empty_folder", {"mode": "page"}, {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": runtimes["empty"]},
         "cannot load the WebView2 runtime", "0x8007007E"),
        ("recovery_fails", {"mode": "recovery_fails", "calls": [
            page_call(1, "perform_install", {"installPath": INSTALL_PATH + " 失败"}, answered=False, wait=False),
            {"action": "process_failed", "kind": 0, "on": "progress"}]},
         {}, "cannot create the WebView2 environment", "0x80070005"),
    ]
    for name, script, env, what, code in cases:
        status, stderr, texts, _ = run_until_box(args, work, name, script, env)
        if texts is not None:
            check(BOX_SENTENCE in texts and what in texts and f"HRESULT {code}" in texts,
                  f"{name}: the box says what failed, the system's text and {code}")
        check(status == 101, f"{name}: exit status 101 once dismissed (got {status})")
        check(what in stderr, f"{name}: the failure line on stderr too")
        if name == "recovery_fails":
            check(installed(INSTALL_PATH + " 失败"), "recovery_fails: the running install finished before the exit")


def scenario_transport(args, work):
    captured = work / "transport" / "document-script.js"
    calls = [page_call(1, "get_default_install_path"),
             page_call(2, "plugin:window|close", {"label": "main"}, answered=False, wait=False)]
    status, stderr, _, _ = run_setup(args, work, "transport", {"mode": "page", "calls": calls,
                                                               "document_script": windows_path(captured)})
    check(status == 0, f"transport: exit status 0 (got {status}; stderr: {stderr.strip()[:300]})")
    if not check(captured.is_file(), "the runtime was handed a script for every document"):
        return
    env = dict(os.environ, VENTREL_DOCUMENT_SCRIPT=str(captured), VENTREL_PAGE_DIR=args.page,
               VENTREL_GENERATED_PAGE_DIR=args.generated_page)
    done = subprocess.run([args.node, "--test", str(Path(__file__).with_name("webview_transport.test.mjs"))], env=env,
                          capture_output=True, timeout=600)
    print(done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace"))
    check(done.returncode == 0, "the exe's script carries the page's calls over window.chrome.webview in Chromium")


def install_runtimes(args, work):
    """The stand-in, recorded machine-wide for the stable channel and per user for canary; a Fixed
    Version copy; a runtime DLL without the entry point; an empty runtime folder."""
    runtimes = {}

    def place(name, folder, dll, with_sibling=True):
        target = unix_path(folder + "\\EBWebView\\x64")
        target.mkdir(parents=True, exist_ok=True)
        if dll:
            shutil.copy(dll, target / "EmbeddedBrowserWebView.dll")
        if with_sibling:
            shutil.copy(args.sibling, target / "standin_sibling.dll")
        runtimes[name] = folder

    place("stable", f"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\{RUNTIME_VERSION}", args.runtime)
    added = wine("reg.exe", "add", f"HKLM\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{STABLE_CHANNEL}",
                 "/v", "EBWebView", "/t", "REG_SZ", "/d", runtimes["stable"], "/reg:32", "/f")
    if not check(added.returncode == 0, "stand-in runtime recorded machine-wide (32-bit view)"):
        print(added.stdout.decode("utf-8", "replace"), added.stderr.decode("utf-8", "replace"))
    place("canary", f"C:\\users\\canary\\EdgeWebView\\{RUNTIME_VERSION}", args.runtime)
    wine("reg.exe", "add", f"HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{CANARY_CHANNEL}",
         "/v", "EBWebView", "/t", "REG_SZ", "/d", runtimes["canary"], "/f")
    place("fixed", "C:\\fixed runtime 固定", args.runtime)
    place("no_entry", "C:\\no entry point", args.sibling)
    place("empty", "C:\\empty runtime", None, with_sibling=False)
    return runtimes


def main():
    parser = argparse.ArgumentParser()
    for name in ("setup", "runtime", "sibling", "window-texts", "tasklist", "quillo", "page", "generated-page",
                 "artifacts"):
        parser.add_argument("--" + name, required=True)
    scenarios = ["page", "close_early", "modal", "processes", "gives_up", "close_busy", "shared", "old_runtime",
                 "overrides", "failures", "transport"]
    parser.add_argument("--only", choices=scenarios)
    parser.add_argument("--node")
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

        global exe_temp
        exe_temp = unix_path(wine("cmd.exe", "/c", "echo %TMP%").stdout.decode("utf-8", "replace").strip())
        # Wine's tasklist prints nothing; the install's shutdown step needs a real process query.
        shutil.copy(args.tasklist, prefix / "drive_c" / "windows" / "system32" / "tasklist.exe")
        runtimes = install_runtimes(args, work)

        if args.only in (None, "close_early"):
            scenario_close_early(args, work)
        if args.only in (None, "modal"):
            scenario_modal(args, work, profile)
        if args.only in (None, "page"):
            scenario_page(args, work, profile)
        if args.only in (None, "processes"):
            scenario_processes(args, work)
        if args.only in (None, "gives_up"):
            scenario_gives_up(args, work)
        if args.only in (None, "close_busy"):
            scenario_close_busy(args, work, profile)
        if args.only in (None, "shared"):
            scenario_shared(args, work, profile)
        if args.only in (None, "old_runtime"):
            scenario_old_runtime(args, work, profile)
        if args.only in (None, "overrides"):
            scenario_overrides(args, work, profile, runtimes)
        if args.only in (None, "failures"):
            scenario_failures(args, work, runtimes)
        if args.only == "transport":
            scenario_transport(args, work)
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
