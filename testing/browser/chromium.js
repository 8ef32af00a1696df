// What the browser scripts share to start headless Chromium: the browser found, the driver
// library loaded and the launch with our flags. A failure to find either raises `UsageError`,
// which the scripts answer with their usage exit status.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const BROWSER_SETTING = 'TAVIK_CHROMIUM';

// The machine has no network beyond loopback: without these, Chromium keeps trying to reach
// its update, sync and field-trial services at every start.
const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

class UsageError extends Error {}

function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The browser named by the setting, else the first `chromium` on PATH.
function findChromium() {
  const setting = process.env[BROWSER_SETTING];
  if (setting !== undefined && setting !== '') {
    if (!isExecutableFile(setting)) {
      throw new UsageError(`${BROWSER_SETTING}=${setting} is not an executable file`);
    }
    return setting;
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (dir === '') continue;
    const candidate = path.join(dir, 'chromium');
    if (isExecutableFile(candidate)) return candidate;
  }
  throw new UsageError(
      `no chromium on PATH; install Debian's chromium (scripts/setup) or set ${
          BROWSER_SETTING} to the browser's path`,
  );
}

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch (error) {
    throw new UsageError(
        `playwright-core is not installed (${error.code || error.message}); run scripts/setup, ` +
            `which installs it into testing/browser/node_modules with npm ci`,
    );
  }
}

// Playwright gives every launch a fresh, empty --user-data-dir of its own (and refuses one
// among the arguments). It also adds --no-sandbox unless told that the sandbox is wanted: we
// want it everywhere except as root, where Chromium will not start with it.
function launch(playwright, chromiumPath, timeoutMs) {
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return playwright.chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: !asRoot,
    args: CHROMIUM_FLAGS,
    timeout: timeoutMs,
  });
}

module.exports = {UsageError, findChromium, loadPlaywright, launch};
