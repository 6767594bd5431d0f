"""kro-view in a real browser: headless Chromium opens the page of a kro-view attached to a
simulator, runs a program that moves an axis and prints lines through the page's Run button,
and sees the plot fill with changing samples, the console show the lines in order and the
task's state turn to finished, and the globals table what it wrote; then zooms, pauses and resumes the plot and reads its CSV. Leaves a screenshot (kro-view.png) in the build tree."""

import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from view_fixture import Processes, download, eventually, run

PROGRAM = """SPEED 0, 150
SPEED 1, 60
FOR i = 1 TO 6
  MOVEABS 0, i * 50
  MOVEABS 1, 20 - (i MOD 2) * 20
  WAIT IDLE 0
  WAIT IDLE 1
  VR(0) = i
  VR(1) = DPOS(0) + DPOS(1)
  PRINT "step "; i; " at "; DPOS(0)
NEXT i
PRINT "mover: done"
END
"""
LINES = [f"step {i} at {i * 50}" for i in range(1, 7)] + ["mover: done"]


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1280,1000",
                 "--disable-gpu", "--no-first-run"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def test(args):
    with Processes() as p:
        sim = p.simulator(args.sim, "sim")
        download(args.kroctl, sim.port, "mover", PROGRAM, p.work)
        view = p.view(args.view, "view", "-H", f"127.0.0.1:{sim.port}", "--axes", "0,1", "--globals", "0,1",
                      "--rate", "100", "--allow-control")
        print("kro-view on port", view.port)
        driver = browser()
        try:
            driver.get(view.url)
            eventually("the card shows the controller up", lambda: driver.execute_script(
                "const s = document.querySelector('[data-c=\"0\"] .conn'); return s && s.textContent") == "up")
            card = driver.find_element(By.CSS_SELECTOR, '[data-c="0"]')
            card.find_element(By.CSS_SELECTOR, "input.program").send_keys("mover")
            card.find_element(By.CSS_SELECTOR, "button.run").click()

            def state():
                cells = card.find_elements(By.CSS_SELECTOR, 'tr[data-task="mover"] td.state')
                return cells and cells[0].text == "finished"
            eventually("the task's state turns to finished", state, 20)

            text = card.find_element(By.CSS_SELECTOR, 'pre.console[data-task="mover"]').text
            lines = [line.strip() for line in text.splitlines() if line.strip()]
            assert lines == LINES, lines

            # What the plot itself holds: uPlot's data, time and both values of axes 0 and 1.
            # The samples after the last move reach the plot a frame after the task ends.
            def plotted():
                data = driver.execute_script("return kroView.controllers[0].plot.data")
                return len(data[0]) >= 50 and len(set(data[1])) > 5 and 300 in data[1] and data
            data = eventually("the plot holds 50 samples whose values change, up to the end", plotted, 10)
            assert len(data) == 5, len(data)
            assert max(data[1]) == 300 and min(data[1]) < 50, (min(data[1]), max(data[1]))
            assert len(set(data[3])) > 5, "axis 1 did not move on the plot"
            assert all(b > a for a, b in zip(data[0], data[0][1:])), "samples out of time order"
            # The table of globals, refreshed with the samples: what the program wrote last.
            seen = []
            def globals_shown():
                seen[:] = [card.find_element(By.CSS_SELECTOR, f'tr[data-global="{g}"] td.value').text for g in (0, 1)]
                return seen == ["6", "320"]
            try:
                eventually("the globals table shows VR(0) 6 and VR(1) 320", globals_shown, 5)
            except AssertionError as failure:
                raise AssertionError(f"{failure}: the table shows {seen}")

            # The picture of the whole run, before the zoom below narrows the plot.
            screenshot = os.path.join(args.out, "kro-view.png")
            driver.save_screenshot(screenshot)
            print("screenshot:", screenshot)

            # Zoom to the last second: the plot's time scale spans one second.
            window = card.find_element(By.CSS_SELECTOR, "input.window")
            window.clear()
            window.send_keys("1")
            driver.execute_script("arguments[0].dispatchEvent(new Event('change'))", window)
            span = driver.execute_script("const x = kroView.controllers[0].plot.scales.x; return x.max - x.min")
            assert abs(span - 1) < 0.01, span

            # Pause: samples go on gathering, the plot stays as it was; resumed, it catches up.
            card.find_element(By.CSS_SELECTOR, "button.pause").click()
            shown = driver.execute_script("return kroView.controllers[0].plot.data[0].length")
            eventually("samples gather while paused", lambda: driver.execute_script(
                "return kroView.controllers[0].data[0].length") > shown + 10)
            still = driver.execute_script("return kroView.controllers[0].plot.data[0].length")
            assert still == shown, f"the paused plot went from {shown} to {still} samples"
            card.find_element(By.CSS_SELECTOR, "button.pause").click()
            eventually("the plot catches up once resumed", lambda: driver.execute_script(
                "return kroView.controllers[0].plot.data[0].length") > shown + 10)

            # The CSV holds every kept sample, time and both values of each axis.
            csv, kept = driver.execute_script("const c = kroView.controllers[0]; return [c.csv(), c.data]")
            rows = csv.splitlines()
            assert rows[0] == "time_ms,axis0_first,axis0_second,axis1_first,axis1_second", rows[0]
            assert len(rows) - 1 == len(kept[0]) >= 50, (len(rows), len(kept[0]))
            last = [float(v) for v in rows[-1].split(",")]
            assert last[1:] == [kept[k][-1] for k in range(1, 5)], (last, [kept[k][-1] for k in range(1, 5)])
            assert abs(last[0] - kept[0][-1] * 1000) <= 1, (last[0], kept[0][-1])

            # No script error and no refusal of the page's own policy along the way.
            severe = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            assert not severe, severe

            badge = card.find_element(By.CSS_SELECTOR, ".sample-count").text
            assert int(badge.split()[0]) >= 50, badge
        finally:
            driver.quit()


run(test)
