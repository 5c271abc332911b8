// The page API as the shell injects it, faked for tests: every call is recorded and
// answered from canned answers; events go only to listeners of this window's label.
// Also records what must never happen on a local page: errors and policy violations.
(() => {
  const config = __NORV_TEST_CONFIG__;
  const test = {
    calls: [],
    errors: [],
    violations: [],
    held: [],
    answers: config.answers || {},
  };
  window.__test = test;

  window.addEventListener('securitypolicyviolation', (e) => {
    test.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.addEventListener('error', (e) => {
    test.errors.push(`error: ${e.message} at ${e.filename}:${e.lineno}`);
  });
  window.addEventListener('unhandledrejection', (e) => {
    test.errors.push(`unhandled rejection: ${String(e.reason)}`);
  });
  const consoleError = console.error.bind(console);
  console.error = (...parts) => {
    test.errors.push(`console.error: ${parts.map(String).join(' ')}`);
    consoleError(...parts);
  };

  if (!config.api) return;

  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const listeners = {};

  // An answer is {ok: value}, {err: text} or {hold: true} (settled later by release()).
  test.setAnswer = (command, answer) => {
    test.answers[command] = answer;
  };
  test.release = (command, answer) => {
    const index = test.held.findIndex((h) => h.command === command);
    if (index < 0) throw new Error(`no held call of ${command}`);
    const [held] = test.held.splice(index, 1);
    if ('err' in answer) held.reject(answer.err);
    else held.resolve(copy(answer.ok));
  };
  test.emit = (target, event, payload) => {
    if (target !== config.label) return 0;
    const handlers = listeners[event] || [];
    for (const handler of handlers.slice()) handler(copy(payload));
    return handlers.length;
  };
  test.listening = (event) => (listeners[event] || []).length;

  window.norv = Object.freeze({
    label: config.label,
    invoke(command, args) {
      test.calls.push({ command, args: args === undefined ? '(none)' : copy(args) });
      return new Promise((resolve, reject) => {
        const answer = test.answers[command];
        if (!answer) {
          test.errors.push(`no canned answer for ${command}`);
          setTimeout(() => reject(`no canned answer for ${command}`), 0);
        } else if (answer.hold) {
          test.held.push({ command, resolve, reject });
        } else if ('err' in answer) {
          setTimeout(() => reject(answer.err), 0);
        } else {
          setTimeout(() => resolve(copy(answer.ok)), 0);
        }
      });
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        const list = listeners[event] || [];
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      });
    },
  });
})();
