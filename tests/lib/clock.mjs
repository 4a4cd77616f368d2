// Page clocks that move only when a test moves them.

// Stops an installed clock a moment after where the page's clock stands, and
// answers that instant. The clock runs on while the call travels, so the
// moment is a margin, widened when a busy machine outran it.
export async function pauseClock(page) {
  for (let margin = 500; ; margin *= 2) {
    const at = (await page.evaluate(() => Date.now())) + margin;
    try {
      await page.clock.pauseAt(at);
      return at;
    } catch (e) {
      if (!/to the past/.test(String(e && e.message)) || margin >= 64000) throw e;
    }
  }
}
