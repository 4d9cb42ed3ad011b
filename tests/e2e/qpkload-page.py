#!/usr/bin/env python3
"""qpkload-page.py NATIVE_TREE ROW: the station's page in a real browser
(Debian's chromium, headless, through chromium-driver and python3-selenium)
while qpkload loads receivers on simulated lines.
  live     4 lines: a good receiver (two units), a noisy one, one switched off
           mid-frame, one unplugged mid-load and plugged back: each tile's
           percent follows the load within a second, each unit's end is in the
           table with the log's outcome, the failed and unavailable lines stand
           out; screenshots at 1280x800 and 390x844 (NATIVE_TREE/web/)
  restart  qpkload stopped and started again under the open page: the page
           catches up by itself (the new run, the log's units, new events)
  control  with a token: a stop from the page stops that line and no other,
           a wrong token changes nothing, a start loads it again
A run's files stay in NATIVE_TREE/qpkload-page/ROW."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_lib import Station  # noqa: E402

ROWS = ["live", "restart", "control"]
if sys.argv[1:] == ["--list"]:
    print("\n".join(ROWS))
    sys.exit(0)
tree, row = sys.argv[1], sys.argv[2]
station = Station(tree, os.path.join(tree, "qpkload-page", row))
shots = os.path.join(tree, "web")
os.makedirs(shots, exist_ok=True)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def browser(width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--hide-scrollbars", "--window-size=%d,%d" % (width, height),
                 "--user-data-dir=" + os.path.join(station.work, "chromium-%d" % width)):
        options.add_argument(flag)
    service = Service("/usr/bin/chromedriver", log_output=os.path.join(station.work, "driver.log")) \
        if "log_output" in Service.__init__.__code__.co_varnames else \
        Service("/usr/bin/chromedriver", log_path=os.path.join(station.work, "driver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    # The viewport exactly (a window is never narrower than about 500 px).
    viewport(driver, width, height)
    return driver


def viewport(driver, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})


TILES_JS = """return Array.from(document.querySelectorAll('.tile')).map(t => ({
  i: +t.dataset.i, state: t.dataset.state, percent: +t.dataset.percent, alarm: t.dataset.alarm,
  border: getComputedStyle(t).borderTopColor, text: t.querySelector('.text').textContent,
  reason: t.querySelector('.reason').textContent}));"""
# Every change of a tile's percent, with the page's own clock (ms since 1970),
# as the page makes it: what the row judges does not hang on how often a
# busy machine lets it look.
WATCH_JS = """window.seenPercents = []; const last = {};
const note = () => document.querySelectorAll('.tile').forEach(t => {
  const i = +t.dataset.i, percent = +t.dataset.percent;
  if (last[i] !== percent) { last[i] = percent; window.seenPercents.push([Date.now(), i, percent]); }
});
new MutationObserver(note).observe(document.body, {subtree: true, childList: true,
  attributes: true, attributeFilter: ['data-percent']});
note();"""
UNITS_JS = """return Array.from(document.querySelectorAll('#units tbody tr')).map(r => ({
  entry: +r.dataset.entry, device: r.dataset.device, outcome: r.dataset.outcome}));"""


def tiles(page):
    return page.execute_script(TILES_JS)


def body(page, key):
    return page.execute_script("return document.body.dataset[arguments[0]] || ''", key)


def until(what, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = what()
        if value:
            return value
        time.sleep(step)
    return what()


def live():
    link_order = ["good", "noisy", "off", "unplugged"]
    station.start_sim("good", "--baud", "115200", "--units", "2")
    station.start_sim("noisy", "--baud", "115200", "--fault", "noise", "--units", "2")
    # Switched off mid-frame, and on again a while later.
    station.start_sim("off", "--baud", "115200", "--fault", "cut-header", "--units", "2",
                      "--unit-gap-ms", "8000")
    station.start_sim("unplugged", "--baud", "115200", "--fault", "hang-up")
    # The browsers first (their start takes seconds on a busy machine); the
    # receivers wait for qpkload's opening frame.
    wide = browser(1280, 800)
    narrow = browser(390, 844)
    station.start_qpkload(link_order, "--json", stamped=True)
    try:
        wide.get(station.url)
        narrow.get(station.url)
        until(lambda: body(wide, "link") == "up" and body(narrow, "link") == "up", 10)
        station.check(body(wide, "link") == "up", "the page is live")
        wide.execute_script(WATCH_JS)
        watched_from = time.monotonic()
        plugged_back = False
        shot = False
        started = time.monotonic()
        while time.monotonic() - started < 45:
            now = time.monotonic()
            unplugged = station.sims["unplugged"]
            if not plugged_back and unplugged.poll() is not None:
                gone_at = getattr(live, "gone_at", None) or now
                live.gone_at = gone_at
                if now - gone_at > 7:  # brought back
                    station.start_sim("unplugged", "--baud", "115200")
                    plugged_back = True
            states = {t["i"]: t for t in tiles(wide)}
            if not shot and states[2]["alarm"] == "yes" and states[3]["state"] == "unavailable":
                wide.save_screenshot(os.path.join(shots, "station-1280.png"))
                narrow.save_screenshot(os.path.join(shots, "station-390.png"))
                # The whole phone page, every tile and the table, for a person to read.
                height = narrow.execute_script("return document.documentElement.scrollHeight")
                viewport(narrow, 390, max(844, height))
                narrow.save_screenshot(os.path.join(shots, "station-390-full.png"))
                viewport(narrow, 390, 844)
                shot = True
                looks = {t["i"]: t for t in tiles(wide)}
                red = looks[2]["border"]
                station.check(red == looks[3]["border"] and red != looks[0]["border"],
                              "the failed and the unavailable line stand out (%s, %s; a good "
                              "line's %s)" % (looks[2]["border"], looks[3]["border"],
                                              looks[0]["border"]))
                station.check(looks[3]["text"] == "Port Yok. Tekrar Deneniyor..",
                              "the unavailable line says the window's text: %s / %s"
                              % (looks[3]["text"], looks[3]["reason"]))
            done = plugged_back and all(sim.poll() is not None for sim in station.sims.values())
            if done:
                break
            time.sleep(0.1)
        station.check(shot, "a moment with a failed and an unavailable line was seen and shot")
        # Each progress event of qpkload's (the bytes its receiver took, at
        # each 10%) is on the page within a second, by the page's clock.
        wall = time.time() - time.monotonic()  # the stamps' clock to the page's
        seen = [(ms / 1000.0 - wall, i, percent)
                for ms, i, percent in wide.execute_script("return window.seenPercents")]
        late = []
        checked = 0
        for at, line in list(station.stamped):
            event = json.loads(line)
            # Those before the page was watched have nothing to compare with.
            if event.get("event") != "progress" or at < watched_from + 0.3:
                continue
            i = link_order.index(os.path.basename(event["device"]))
            checked += 1
            # What the tile showed over [at - 0.3, at + 1]: the value it had
            # at the start of that time, and each change within it.
            shown = [(t, percent) for t, line_i, percent in seen if line_i == i]
            before = [percent for t, percent in shown if t <= at - 0.3][-1:]
            during = [percent for t, percent in shown if at - 0.3 < t <= at + 1.0]
            if not any(percent >= event["percent"] for percent in before + during):
                late.append((os.path.basename(event["device"]), event["percent"]))
        station.check(checked >= 20 and not late, "%d progress steps, each on the page within a "
                      "second; late: %s" % (checked, late))
        for name in ("good", "noisy"):
            station.check(station.sims[name].returncode == 0, "%s: byte-exact" % name)
        station.check(station.sims["unplugged"].returncode == 0, "unplugged: byte-exact once back")
        # Each unit's end in the table, with the log's outcome.
        records = station.records()
        time.sleep(0.5)
        rows = {r["entry"]: r for r in wide.execute_script(UNITS_JS)}
        with open(station.log) as log:
            numbered = [(n + 1, json.loads(line)) for n, line in enumerate(log)
                        if line.startswith("{")]
        missing = [(n, r["outcome"]) for n, r in numbered
                   if n not in rows or rows[n]["outcome"] != r["outcome"]]
        outcomes = sorted((os.path.basename(r["device"]), r["outcome"]) for r in records)
        station.check(not missing and len(records) >= 5,
                      "every unit in the table with the log's outcome: %s; missing: %s"
                      % (outcomes, missing))
        expected = {("good", "completed"), ("noisy", "completed"), ("off", "receiver_silent"),
                    ("unplugged", "port_failed"), ("unplugged", "completed")}
        station.check(expected <= set(outcomes), "the units' ends: %s" % outcomes)
    finally:
        wide.quit()
        narrow.quit()


def restart():
    station.start_sim("line0", "--baud", "115200")
    station.start_qpkload(["line0"])
    page = browser(1280, 800)
    try:
        page.get(station.url)
        until(lambda: body(page, "link") == "up", 10)
        first_run = body(page, "run")
        until(lambda: station.records(), 20)
        until(lambda: page.execute_script(UNITS_JS), 3)
        station.check(len(page.execute_script(UNITS_JS)) == 1, "the first unit is in the table")
        station.stop_qpkload()
        down = until(lambda: body(page, "link") == "down", 5)
        station.check(down, "the page says it lost the station")
        station.sims["line0"].wait(10)
        time.sleep(1)
        station.start_sim("line0", "--baud", "115200")  # the next receiver
        station.start_qpkload(["line0"])  # on the same port
        back = until(lambda: body(page, "link") == "up" and body(page, "run") != first_run, 15)
        station.check(back, "the page is live again on the new run by itself (%s -> %s)"
                      % (first_run, body(page, "run")))
        station.check(len(page.execute_script(UNITS_JS)) == 1,
                      "the earlier run's unit is still in the table (from the log)")
        loading = until(lambda: any(t["state"] == "loading" and t["percent"] > 0
                                    for t in tiles(page)), 15)
        station.check(loading, "the new run's progress reaches the page")
        until(lambda: len(station.records()) >= 2, 20)
        units = until(lambda: len(page.execute_script(UNITS_JS)) >= 2 and
                      page.execute_script(UNITS_JS), 3)
        station.check(units and [u["entry"] for u in units] == [2, 1],
                      "the new unit above the earlier one: %s" % units)
        station.check(page.execute_script("return performance.getEntriesByType('navigation')"
                                          ".length") == 1, "no reload")
    finally:
        page.quit()


def control():
    token_file = os.path.join(station.work, "token")
    with open(token_file, "w") as f:
        f.write("page-token-42\n")
    os.chmod(token_file, 0o600)
    for name in ("line0", "line1", "line2"):
        # line1's second receiver is there for the start after the stop.
        station.start_sim(name, "--baud", "57600", "--units", "2" if name == "line1" else "1")
    station.start_qpkload(["line0", "line1", "line2"], token_file=token_file)
    page = browser(1280, 800)
    try:
        page.get(station.url)
        until(lambda: len([t for t in tiles(page) if t["state"] == "loading"]) == 3, 10)
        token = page.find_element(By.ID, "token")
        button = page.find_element(By.CSS_SELECTOR, '.tile[data-i="1"] button')
        token.send_keys("page-token-41")
        button.click()
        refused = until(lambda: page.execute_script(
            "return document.querySelector('.tile[data-i=\"1\"]').dataset.commandStatus"), 3)
        time.sleep(1)
        station.check(refused == "401" and [t["state"] for t in tiles(page)] == ["loading"] * 3,
                      "a wrong token: %s, every line still loads" % refused)
        token.clear()
        token.send_keys("page-token-42")
        button.click()
        stopped = until(lambda: tiles(page)[1]["state"] == "stopped", 3)
        states = [t["state"] for t in tiles(page)]
        station.check(stopped and states == ["loading", "stopped", "loading"],
                      "the right token stops that line and no other: %s" % states)
        api = [l["state"] for l in station.snapshot()["lines"]]
        station.check(api == states, "the station says the same: %s" % api)
        page.find_element(By.CSS_SELECTOR, '.tile[data-i="1"] button').click()
        again = until(lambda: tiles(page)[1]["state"] in ("waiting", "loading"), 3)
        station.check(again, "a start from the page loads it again: %s" % tiles(page)[1]["state"])
    finally:
        page.quit()


try:
    {"live": live, "restart": restart, "control": control}[row]()
finally:
    station.end()
print("%s: %d failed" % (row, station.failures))
sys.exit(1 if station.failures else 0)
