// Resident memory of a browser's processes, sampled while something runs. The extension's
// process is known by its command line in Chromium (--extension-process); Firefox gives its
// content processes one kind ("tab"), so there the extension's is the content process, other
// than the page's, that grew most. The page's process is found by making the page allocate.

import fs from 'node:fs';

const PERIOD_MS = 50;
const MIB = 1024 * 1024;

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}

// The browser's process and all its descendants (not the hosts it starts).
function processesOf(root) {
  const all = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number);
  const found = [root];
  for (let i = 0; i < found.length; i += 1) {
    for (const pid of all) if (parentOf(pid) === found[i]) found.push(pid);
  }
  return found.filter((pid) => !commandLine(pid).includes('zolvane-host'));
}

function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
  } catch {
    return '';
  }
}

function residentBytes(pid) {
  try {
    const kib = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
    return kib === null ? 0 : Number(kib[1]) * 1024;
  } catch {
    return 0;
  }
}

const snapshot = (root) => new Map(processesOf(root).map((pid) => [pid, residentBytes(pid)]));

// The process of `page`: the one that grows by the 64 MiB the page is made to hold for a moment.
export async function pageProcess(page, root) {
  const before = snapshot(root);
  await page.evaluate(() => {
    window.memoryProbe = new Uint8Array(64 * 1024 * 1024).fill(1);
  });
  const after = snapshot(root);
  await page.evaluate(() => {
    delete window.memoryProbe;
  });
  let best = null;
  for (const [pid, bytes] of after) {
    const grown = bytes - (before.get(pid) ?? bytes);
    if (best === null || grown > best.grown) best = { pid, grown };
  }
  return best.pid;
}

// Samples every process of the browser until stop(), which resolves with the peaks over the
// first sample, in MiB: { extension, page, main }.
export function sampleMemory(root, kind, pagePid) {
  const idle = snapshot(root);
  const peak = new Map(idle);
  const timer = setInterval(() => {
    for (const [pid, bytes] of snapshot(root)) peak.set(pid, Math.max(peak.get(pid) ?? 0, bytes));
  }, PERIOD_MS);
  const over = (pid) => Math.max(0, (peak.get(pid) ?? 0) - (idle.get(pid) ?? peak.get(pid) ?? 0)) / MIB;
  return {
    async stop() {
      clearInterval(timer);
      const content = [...peak.keys()].filter((pid) => pid !== root && pid !== pagePid
        && (kind === 'chromium' ? commandLine(pid).includes('--extension-process') : commandLine(pid).includes('-contentproc')));
      const extension = content.reduce((best, pid) => Math.max(best, over(pid)), 0);
      return { extension, page: over(pagePid), main: over(root) };
    },
  };
}
