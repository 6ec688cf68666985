// Runs mode sequences through @xterm/headless (an independent terminal, used as a black box) on
// a 10x4 grid and writes what it shows to the fixture the stream tests compare with:
//
//   cd tests/support/xterm_oracle && npm ci && node mode_screens.mjs > ../../../vessa/src/stream/testdata/xterm_mode_screens.txt
//
// Only modes both terminals implement; no left/right margins (xterm.js has none).
import headless from '@xterm/headless';

const { Terminal } = headless;
const E = '\x1b';

const cases = [
  ['1049 enter clears, leave restores the screen and cursor', `ab${E}[?1049hxy${E}[?1049l`],
  ['1049 while the alternate is active clears it', `${E}[?1049hab${E}[2;3Hc${E}[?1049h`],
  ['1049 entered twice then left', `pq${E}[2;5H${E}[?1049hab${E}[?1049hcd${E}[?1049l`],
  ['1047 reset on the primary clears nothing', `ab${E}[?1047l`],
  ['1047 shows a cleared alternate the second time', `${E}[?1047hxy${E}[?1047l${E}[?1047h`],
  ['47 keeps what the alternate held', `${E}[?47hxy${E}[?47l${E}[?47h`],
  ['47 cursor follows onto the alternate', `${E}[3;4H${E}[?47hz`],
  ['1048 saves and restores the cursor', `${E}[2;3H${E}[?1048h${E}[4;4H${E}[?1048lx`],
  ['origin mode homes to the top margin', `${E}[2;4r${E}[3;5H${E}[?6hx`],
  ['resetting origin mode homes to the corner', `${E}[2;4r${E}[?6h${E}[2;2H${E}[?6lx`],
  ['XTRESTORE of 1049 switches back', `ab${E}[?1049s${E}[?1049hxy${E}[?1049r`],
  ['leaving 1049 restores origin mode', `${E}[2;3r${E}[?6h${E}[?1049h${E}[?6l${E}[?1049l${E}[Hx`],
  ['text on both screens, then back and forth with 47', `one${E}[?47h${E}[2;1Htwo${E}[?47l${E}[3;1Hthree${E}[?47h`],
];

function escape(bytes) {
  let out = '';
  for (const ch of bytes) {
    const code = ch.codePointAt(0);
    if (ch === '\x1b') out += '\\e';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\n') out += '\\n';
    else if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (code < 0x20 || code === 0x7f) out += '\\x' + code.toString(16).padStart(2, '0');
    else out += ch;
  }
  return out;
}

const lines = [
  '# Made by tests/support/xterm_oracle/mode_screens.mjs from @xterm/headless 6.0.0; do not edit.',
  '# Each case: the output fed to a 10x4 terminal, the buffer shown (normal or alternate), the',
  "# cursor's row and column from 0, and the rows with blanks as '.'.",
];
for (const [name, bytes] of cases) {
  const term = new Terminal({ cols: 10, rows: 4, allowProposedApi: true });
  await new Promise((resolve) => term.write(bytes, resolve));
  const buffer = term.buffer.active;
  lines.push('', `== ${name}`, `in "${escape(bytes)}"`, `buffer ${buffer.type}`,
             `cursor ${buffer.cursorY} ${buffer.cursorX}`);
  for (let y = 0; y < term.rows; ++y) {
    const text = buffer.getLine(buffer.baseY + y).translateToString(false).padEnd(term.cols, ' ');
    lines.push(`row ${text.replaceAll(' ', '.')}`);
  }
  term.dispose();
}
process.stdout.write(lines.join('\n') + '\n');
