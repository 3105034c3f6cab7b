// Repeats an asynchronous task at a fixed period with never more than one
// run in flight: the next run is planned only after the previous one ended.

export class Poller {
  constructor(task, periodMs) {
    this.task = task;
    this.periodMs = periodMs;
    this.running = false;
    this.busy = false;
    this.again = false;
    this.timer = null;
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.plan(0);
  }

  stop() {
    this.running = false;
    clearTimeout(this.timer);
    this.timer = null;
  }

  // Runs the task as soon as possible (after the run in flight, if any).
  now() {
    if (!this.running) return;
    if (this.busy) {
      this.again = true;
      return;
    }
    this.plan(0);
  }

  plan(delayMs) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.run(), delayMs);
  }

  async run() {
    if (!this.running || this.busy) return;
    this.busy = true;
    const started = performance.now();
    try {
      await this.task();
    } catch (error) {
      console.warn("poll:", error);
    } finally {
      this.busy = false;
    }
    if (!this.running) return;
    if (this.again) {
      this.again = false;
      this.plan(0);
      return;
    }
    this.plan(Math.max(0, this.periodMs - (performance.now() - started)));
  }
}
