function run(argv) {
  function read(step, fallback) { try { return step(); } catch (e) { return fallback; } }
  function text(step, fallback) { return read(function () { return String(step()); }, fallback); }
  try {
    var app = Application("/System/Applications/Photos.app");
    app.includeStandardAdditions = true;
    var albums = app.albums().map(function (album) {
      var id = text(function () { return album.id(); }, "");
      var name = text(function () { return album.name(); }, "");
      return { id: id || name, name: name || id, count: read(function () { return album.mediaItems().length; }, null) };
    });
    return JSON.stringify({ available: true, backend: "photos_app", reason: null, albums: albums });
  } catch (e) {
    return JSON.stringify({ available: false, backend: "photos_app", reason: String(e), albums: [] });
  }
}
