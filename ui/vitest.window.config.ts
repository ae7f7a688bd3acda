import { cpus, loadavg } from 'node:os';
import { defineConfig } from 'vitest/config';

// The real-window tests: Node drives the launcher's window through WebKitWebDriver.
// CTest runs one file per test; each file starts its own display and launcher. The limits
// are an idle machine's, stretched for the load and ZELLWYN_TEST_TIME_SCALE as the
// harness's waits are.
const asked = Number(process.env.ZELLWYN_TEST_TIME_SCALE);
const scale =
  (Number.isFinite(asked) && asked >= 1 ? asked : 1) *
  Math.max(1, loadavg()[0] / Math.max(1, cpus().length));

export default defineConfig({
  test: {
    environment: 'node',
    include: ['window/**/*.window.test.ts'],
    testTimeout: Math.round(120_000 * scale),
    hookTimeout: Math.round(60_000 * scale),
    fileParallelism: false,
    setupFiles: ['window/setup.ts'],
  },
});
