#!/usr/bin/env node
// Plays another site's page in headless Chromium against our services: for each target (the
// base URL of a daemon or a server, which serves `probe.js` and an `index.html` that loads it)
// a page of another origin includes the target's `probe.js` with <script src> and tries to read
// the constant `crossSiteProbe` that it declares; then the same page links to the target's page
// and follows the link, where the constant must be there. The other origin is a small server
// of this script on 127.0.0.1, so name the targets by `localhost`: another host is another site.
//
//   node cross_site.js --target URL [--target URL ...] [--timeout SECONDS]
//
// Prints one line per target and check. Exit status 0 when every load from the other site was
// blocked and every link opened the page with its script; 1 when not; 2 for a bad command
// line, no browser or no playwright-core (see README.md for how they are found).
'use strict';

const http = require('node:http');
const {parseArgs} = require('node:util');

const {UsageError, findChromium, loadPlaywright, launch} = require('./chromium.js');

const EXIT_OK = 0;
const EXIT_FAILED = 1;
const EXIT_USAGE = 2;

// The other site: /script?target=URL includes the target's probe and reads the constant,
// /link?target=URL links to the target's page.
function startOtherSite() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const target = url.searchParams.get('target') || '';
    const quoted = JSON.stringify(target).replace(/</g, '\\u003c');
    let body;
    if (url.pathname === '/script') {
      body = `<!doctype html><title>other site</title>
<script>window.outcome = 'pending';</script>
<script src=${JSON.stringify(new URL('probe.js', target).href)}
        onload="window.outcome = 'loaded'" onerror="window.outcome = 'blocked'"></script>
<script>window.read = typeof crossSiteProbe === 'undefined' ? null : crossSiteProbe;</script>`;
    } else if (url.pathname === '/link') {
      body = `<!doctype html><title>other site</title><a id="go" href=${quoted}>open</a>`;
    } else {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'Content-Type': 'text/html'});
    response.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

async function run(targets, timeoutMs, chromiumPath, playwright) {
  const other = await startOtherSite();
  const base = `http://127.0.0.1:${other.address().port}`;
  const browser = await launch(playwright, chromiumPath, timeoutMs);
  let failed = false;
  const report = (ok, line) => {
    console.log(`${ok ? 'ok' : 'FAILED'}: ${line}`);
    if (!ok) failed = true;
  };
  try {
    for (const target of targets) {
      const page = await (await browser.newContext()).newPage();
      page.setDefaultTimeout(timeoutMs);
      await page.goto(`${base}/script?target=${encodeURIComponent(target)}`);
      const loaded = await page.evaluate(() => ({outcome: window.outcome, read: window.read}));
      report(
          loaded.outcome === 'blocked' && loaded.read === null,
          `${target}probe.js from another site: ${loaded.outcome}, read ${
              JSON.stringify(loaded.read)}`);

      await page.goto(`${base}/link?target=${encodeURIComponent(target)}`);
      await Promise.all([page.waitForURL(target), page.click('#go')]);
      await page.waitForLoadState('load');
      const opened = await page.evaluate(
          () => typeof crossSiteProbe === 'undefined' ? null : crossSiteProbe);
      report(opened !== null, `${target} opened by a link from another site: read ${
          JSON.stringify(opened)}`);
      await page.context().close();
    }
  } finally {
    await browser.close().catch(() => {});
    other.close();
  }
  return failed ? EXIT_FAILED : EXIT_OK;
}

async function main() {
  let targets;
  let timeoutMs;
  let chromiumPath;
  let playwright;
  try {
    const {values} = parseArgs({
      args: process.argv.slice(2),
      strict: true,
      options: {target: {type: 'string', multiple: true}, timeout: {type: 'string', default: '60'}},
    });
    targets = (values.target || []).map((t) => new URL(t).href);
    if (targets.length === 0) throw new UsageError('--target is required');
    timeoutMs = Number(values.timeout) * 1000;
    if (!(timeoutMs > 0)) throw new UsageError(`--timeout must be positive: ${values.timeout}`);
    chromiumPath = findChromium();
    playwright = loadPlaywright();
  } catch (error) {
    console.error(`cross_site.js: ${error.message}`);
    return EXIT_USAGE;
  }
  return run(targets, timeoutMs, chromiumPath, playwright);
}

main().then(
    (code) => { process.exitCode = code; },
    (error) => {
      console.error(`cross_site.js: ${error.stack || error}`);
      process.exitCode = EXIT_FAILED;
    },
);
