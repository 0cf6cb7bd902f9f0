/*
 * Registers the KavelViews resources from a global function, because Q_INIT_RESOURCE cannot be
 * used inside a namespace.
 */
#include "KavelNativeApp/Views/Qt/ViewResources.h"

#include <QtCore/QtGlobal>

void initKavelViewsResources() {
    Q_INIT_RESOURCE(KavelViews);
}
