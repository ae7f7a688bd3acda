// Stands in for the web interface until ui/ is built: shows the frame and proves the
// bridge answers.
const ipc = window.__ZELLWYN_INTERNALS__;
const root = document.getElementById('root');
root.innerHTML = `
  <div class="frame">
    <nav class="sidebar"><img src="/assets/logo.png" alt="Zellwyn Logo"><h1>LAUNCHER</h1></nav>
    <main class="main">
      <div class="drag" data-zellwyn-drag-region></div>
      <section class="content">
        <h2>Zellwyn Launcher</h2>
        <p>The interface has not been built into this program yet.</p>
        <button id="version">Show version</button>
        <div id="status"></div>
      </section>
    </main>
  </div>`;
document.getElementById('version').addEventListener('click', () => {
  const status = document.getElementById('status');
  ipc.invoke('get_launcher_version', {}).then(
    (v) => { status.textContent = `Version ${v}`; },
    (e) => { status.textContent = `Error: ${e}`; });
});
