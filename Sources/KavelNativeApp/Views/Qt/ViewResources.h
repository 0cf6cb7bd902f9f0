#pragma once
// Makes the views' QML files and icons (compiled into this static library) reachable under
// "qrc:/KavelViews/". Call once before loading a page; repeated calls are harmless.
// Thread-safety: call on the GUI thread.
void initKavelViewsResources();
