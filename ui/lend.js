// The lend window. Every view is drawn from the lending status that the commands return;
// every change goes through a command, and a failed one shows its text as is.
'use strict';

(() => {
  // What the screen needs on this desktop, in the order shown. The fourth field is what
  // the user has to do by hand, when Norv can't ask for it itself.
  const READINESS = [
    ['screenRecording', 'Screen Recording', 'So bots can see the screen.', null],
    ['accessibility', 'Accessibility', 'So bots can use the mouse and keyboard.', null],
    [
      'x11',
      'An X11 session',
      "Wayland doesn't let apps see or use the screen.",
      "Sign out, pick Ubuntu on Xorg (or your desktop's Xorg session) from the gear button, and sign in again.",
    ],
    [
      'tools',
      'xdotool and ImageMagick',
      'So bots can see the screen and use the mouse and keyboard.',
      'Install them with: sudo apt install xdotool imagemagick',
    ],
  ];

  const api = window.norv;
  const $ = (id) => document.getElementById(id);
  let botsLoaded = false;
  // Commands of `act` still running; while any runs, no button works, not even one that a
  // reload draws in the meantime.
  let running = 0;

  function element(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  function button(className, text, onClick) {
    const el = element('button', className, text);
    el.type = 'button';
    el.addEventListener('click', onClick);
    return el;
  }

  function setButtons() {
    for (const el of document.querySelectorAll('button')) el.disabled = running > 0;
  }

  // Runs a command that answers with the status; no button works until it is done.
  async function act(command, args) {
    $('err').textContent = '';
    running += 1;
    setButtons();
    let status;
    try {
      status = await api.invoke(command, args);
    } catch (err) {
      $('err').textContent = String(err);
      return;
    } finally {
      running -= 1;
      setButtons();
    }
    draw(status);
  }

  function reload() {
    return api.invoke('agent_status', {}).then(draw, () => {});
  }

  function nowLine(s, now) {
    const bot = typeof now.bot === 'string' && now.bot !== '' ? now.bot : 'A bot';
    if (now.state === 'watching') return 'Someone in Norv is watching your screen.';
    if (now.state === 'paused') return `${bot} is paused: you're using your ${s.device}.`;
    return `${bot} is using your ${s.device}.`;
  }

  function drawReadiness(permissions) {
    const rows = [];
    for (const [key, name, why, todo] of READINESS) {
      if (!Object.prototype.hasOwnProperty.call(permissions, key)) continue;
      const granted = permissions[key] === true;
      const item = element('li');
      const text = element('div', 'why');
      text.append(element('div', 'why-name', name));
      let line = why;
      if (!granted) {
        line = 'Needed. ' + why + ' ' + (todo || 'Allow Norv in the pane that opens, then come back.');
      }
      text.append(element('div', 'why-line', line));
      item.append(text);
      if (granted) {
        item.append(element('span', 'ok-word', todo ? 'Ready' : 'Allowed'));
      } else if (!todo) {
        item.append(button('btn', 'Allow…', () => allow(key)));
      }
      rows.push(item);
    }
    $('perms').replaceChildren(...rows);
  }

  function drawFolders(folders) {
    const items = folders.map((folder) => {
      const item = element('li');
      // Left-to-right marks keep the path's slashes in place inside the right-to-left box
      // that cuts long paths at their start.
      const path = element('span', 'path', '\u200e' + folder.path + '\u200e');
      path.title = folder.path;
      const mode = button('btn btn-q mode', folder.canChange ? 'Read and change' : 'Read only', () =>
        act('agent_set_folder', { path: folder.path, canChange: !folder.canChange }),
      );
      mode.title = folder.canChange ? 'Make it read only' : 'Allow changes';
      const stop = button('btn', 'Stop lending', () =>
        act('agent_set_folder', { path: folder.path, canChange: null }),
      );
      item.append(path, mode, stop);
      return item;
    });
    $('folders').replaceChildren(...items);
  }

  function draw(s) {
    if (!s || typeof s !== 'object') return;
    const screen = s.screen && typeof s.screen === 'object' ? s.screen : {};
    const folders = Array.isArray(s.folders) ? s.folders : [];
    const log = Array.isArray(s.log) ? s.log : [];

    $('computer').textContent = s.computer;

    $('pair').hidden = !!s.paired;
    $('lent').hidden = !s.paired;
    $('screen').hidden = !s.paired;
    $('forget-row').hidden = !s.paired;

    $('log-box').hidden = log.length === 0;
    $('log').textContent = log.join('\n');

    $('summary').textContent = s.summary;
    $('dot').className = 'dot' + (s.connected ? ' on' : s.running ? ' wait' : '');

    $('toggle').textContent = s.running ? 'Stop lending' : 'Start lending';
    $('toggle').hidden = folders.length === 0;
    $('empty').hidden = folders.length !== 0;

    $('screen-on').checked = screen.on === true;
    $('screen-name').textContent = s.computer;
    $('screen-title').textContent = `This ${s.device}'s screen`;
    $('screen-switch').textContent = `Lend this ${s.device}'s screen`;

    const now = screen.shown;
    const showNow = !!now && typeof now === 'object' && now.state !== 'idle';
    $('screen-now').hidden = !showNow;
    $('screen-now').textContent = showNow ? nowLine(s, now) : '';

    drawReadiness(screen.permissions && typeof screen.permissions === 'object' ? screen.permissions : {});

    if (s.paired && !botsLoaded) {
      botsLoaded = true;
      loadBots();
    }

    drawFolders(folders);
    if (running) setButtons();
  }

  async function loadBots() {
    let bots;
    try {
      bots = await api.invoke('screen_bots', {});
    } catch (err) {
      $('screen-bots-hint').hidden = true;
      $('screen-bots-err').hidden = false;
      $('screen-bots-err').textContent = String(err);
      $('screen-bots-empty').hidden = false;
      return;
    }
    if (!Array.isArray(bots)) bots = [];
    $('screen-bots-err').hidden = true;
    $('screen-bots-err').textContent = '';
    $('screen-bots-hint').hidden = false;
    $('screen-bots-empty').hidden = bots.length !== 0;
    const items = bots.map((bot) => {
      const item = element('li');
      item.append(
        element('span', 'bname', bot.name),
        button(bot.allowed ? 'btn' : 'btn btn-p', bot.allowed ? "Don't allow" : 'Allow', async () => {
          await act('screen_allow', { bot: bot.id, allow: !bot.allowed });
          await loadBots();
        }),
      );
      return item;
    });
    $('screen-bots').replaceChildren(...items);
    if (running) setButtons();
  }

  async function allow(which) {
    try {
      await api.invoke('screen_permission', { which });
    } catch {
      // Nothing to show: the status below says what is still needed.
    }
    await reload();
  }

  // Opened outside Norv there is nothing to ask, so only the head shows.
  if (!api) return;

  $('pair-go').addEventListener('click', () => act('agent_pair', {}));
  $('link-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act('agent_pair_link', { link: $('link').value });
  });
  $('add-read').addEventListener('click', () => act('agent_lend', { canChange: false }));
  $('add-change').addEventListener('click', () => act('agent_lend', { canChange: true }));
  $('toggle').addEventListener('click', () =>
    act('agent_toggle', { on: $('toggle').textContent === 'Start lending' }),
  );
  $('forget').addEventListener('click', () => act('agent_forget', {}));
  $('screen-on').addEventListener('change', () => act('screen_set', { on: $('screen-on').checked }));

  window.addEventListener('focus', () => {
    reload();
    loadBots();
  });
  api.listen('agent-log', () => reload()).catch(() => {});

  reload();
})();
