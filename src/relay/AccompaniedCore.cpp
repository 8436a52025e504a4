/*
 * Builds and takes down a core with its optional companion.
 */
#include "relay/AccompaniedCore.h"

#include "relay/RelayCore.h"

// Members are initialised in declared order, so m_companion is set before the core asks it for an
// output; attaching waits until both exist.
AccompaniedCore::AccompaniedCore(const QString& settingsPath, const QString& programName,
                                 RelayOutput& output, const RelayCompanionMaker& makeCompanion)
    : m_companion(makeCompanion ? makeCompanion(output) : nullptr),
      m_core(std::make_unique<RelayCore>(settingsPath, programName,
                                         m_companion ? m_companion->output() : output)) {
    if (m_companion)
        m_companion->attach(*m_core);
}

AccompaniedCore::~AccompaniedCore() {
    m_core.reset();
}
