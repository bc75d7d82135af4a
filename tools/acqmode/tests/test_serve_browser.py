"""The page of acqmode serve in a real browser (Debian's chromium, headless, driven through
chromedriver): pick a profile, see a value another process changed marked as drifted, watch the
change arrive without a reload, apply after confirming, see the marks go; a visit without the
token is refused. Leaves a screenshot and the measured time from another process's change to the
page showing it in the build folder (ACQMODE_ARTIFACTS)."""
import os
import time

import pytest
from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from serve_fixture import instrument_reads, serve  # noqa: F401 (a fixture)

WAIT_SECONDS = 60
ARTIFACTS = os.environ.get("ACQMODE_ARTIFACTS", "")


@pytest.fixture
def browser(tmp_path):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,900", f"--user-data-dir={tmp_path / 'chromium'}"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(WAIT_SECONDS)
    try:
        yield driver
    finally:
        driver.quit()


def wait_for(driver, what, condition):
    return WebDriverWait(driver, WAIT_SECONDS, poll_frequency=0.02,
                         ignored_exceptions=[StaleElementReferenceException]).until(condition, message=what)


def row(driver, path):
    """The row of a setting as shown now, read in one step (the page redraws its table on every change)."""
    return driver.execute_script(
        "const r = document.querySelector(`#settings tr[data-path=\"${arguments[0]}\"]`);"
        "return r && {differs: r.classList.contains('differs'), now: r.querySelector('td.now').textContent,"
        "             relative: r.querySelector('td.relative').textContent};", path)


def test_drift_shows_live_and_apply_clears_it(acq, serve, browser):
    acq.ok("instrument", "set", "Camera.Gain", "200")
    acq.ok("capture", "p.stg", "Bright", "Gain=Camera.Gain", "Exposure=Camera.Exposure", "Power=Lasers(1).Power",
           "--category", "imaging", "--default")
    acq.ok("capture", "p.stg", "Stage", "X=Stage.X", "--category", "stage")
    s = serve(acq.path("p.stg"))

    browser.get(s.url)
    wait_for(browser, "the live badge", lambda d: d.find_element(By.ID, "live").text == "live")
    wait_for(browser, "the profiles", lambda d: d.find_elements(By.CSS_SELECTOR, 'tr.profile[data-name="Bright"]'))
    browser.find_element(By.CSS_SELECTOR, 'tr.profile[data-name="Bright"]').click()
    wait_for(browser, "the settings", lambda d: len(d.find_elements(By.CSS_SELECTOR, "#settings tbody tr")) == 3)
    assert browser.find_elements(By.CSS_SELECTOR, "#settings tr.differs") == []
    assert "Bright" in browser.find_element(By.ID, "matches").text
    browser.execute_script("window.notReloaded = true")

    # Another process turns the knob.
    before = time.time()
    acq.ok("instrument", "set", "Camera.Gain", "500")
    after = time.time()
    wait_for(browser, "the drift marked", lambda d: row(d, "Camera.Gain")["differs"])
    assert row(browser, "Camera.Gain") == {"differs": True, "now": "500", "relative": "60%"}
    assert not row(browser, "Camera.Exposure")["differs"]
    shown_at = browser.execute_script("return window.acqmodeShown['Camera.Gain'].at") / 1000
    heard_at = browser.execute_script("return window.acqmodeLastEvent.at") / 1000
    written = os.stat(acq.env["VS_INSTRUMENT"]).st_mtime  # when the other process wrote the change
    wait_for(browser, "the event listed", lambda d: "Camera.Gain = 500" in d.find_element(By.ID, "events").text)
    assert browser.execute_script("return window.notReloaded") is True
    wait_for(browser, "Bright no longer matching", lambda d: d.find_element(By.ID, "matches").text == "Stage (stage)")
    if ARTIFACTS:
        browser.save_screenshot(os.path.join(ARTIFACTS, "serve_page_drift.png"))
        with open(os.path.join(ARTIFACTS, "serve_latency.txt"), "a") as f:
            f.write(f"{time.strftime('%Y-%m-%d %H:%M:%S')} change by another process shown "
                    f"{(shown_at - written) * 1000:.0f} ms after it wrote the instrument's state file "
                    f"(its event in the page after {(heard_at - written) * 1000:.0f} ms; "
                    f"{(shown_at - before) * 1000:.0f} ms after the command started, "
                    f"{(shown_at - after) * 1000:.0f} ms after it ended)\n")

    browser.find_element(By.ID, "apply").click()
    wait_for(browser, "the confirmation", lambda d: d.find_element(By.ID, "confirm-apply").is_displayed())
    assert "Bright" in browser.find_element(By.ID, "confirm-text").text
    browser.find_element(By.ID, "confirm-ok").click()
    wait_for(browser, "the apply's result", lambda d: "applied 3 of 3 settings" in d.find_element(By.ID, "result").text)
    wait_for(browser, "the marks gone", lambda d: not d.find_elements(By.CSS_SELECTOR, "#settings tr.differs"))
    assert row(browser, "Camera.Gain") == {"differs": False, "now": "200", "relative": ""}
    assert instrument_reads(acq, "Camera.Gain", "200") == "200"
    wait_for(browser, "a plot drawn", lambda d: d.execute_script(
        "const c = document.querySelector('#settings tr[data-path=\"Camera.Gain\"] canvas');"
        "return c !== null && c.width > 0 && window.Chart !== undefined"))
    assert browser.execute_script("return window.notReloaded") is True
    if ARTIFACTS:
        browser.save_screenshot(os.path.join(ARTIFACTS, "serve_page.png"))

    # Without the token (no address token, no cookie) the server refuses.
    browser.delete_all_cookies()
    browser.get(f"http://{s.host}:{s.port}/")
    assert "needs its access token" in browser.find_element(By.TAG_NAME, "body").text
